// Whether the process is ending: set on Windows when the system unloads the
// driver because the process exits (DLL_PROCESS_DETACH with lpReserved
// set), when other threads are gone and locks they held stay held. Clean-up
// that would take locks or talk to devices is skipped then; the system
// closes what is left open.
#pragma once

namespace tilloro::driver {

void markProcessExiting() noexcept;
bool processExiting() noexcept;

}  // namespace tilloro::driver

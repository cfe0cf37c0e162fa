// Placeholder back ends for transports not yet implemented on this platform:
// every open fails, so the entries return -1.
#include "backends.h"

namespace tilloro::driver {

#ifndef __linux__  // USB printers are implemented on Linux only (usb_linux.cpp)
PortPtr openUsbById(int, int) { return nullptr; }
PortPtr openFirstUsbPrinter() { return nullptr; }
#endif

}  // namespace tilloro::driver

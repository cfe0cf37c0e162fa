// The process-wide table of open driver handles.
//
// Handles are small non-negative integers, unique while open, handed out
// lowest-free-first. Every look-up names the transport, so a serial handle
// given to a network entry is as unknown as a closed one. All functions are
// thread-safe; a port stays alive while any caller still uses it, even if
// another thread closes its handle meanwhile.
#pragma once

#include "port.h"

namespace tilloro::driver {

// Returns the new handle, or -1 if port is null.
int addPort(Transport transport, PortPtr port);

// The port behind an open handle of that transport, or null.
PortPtr findPort(Transport transport, int handle);

// Forgets the handle and returns its port (null if it was not open). The
// port is destroyed when the returned pointer and every other user let go.
PortPtr removePort(Transport transport, int handle);

}  // namespace tilloro::driver

// The process-wide table of open driver handles.
//
// Handles are non-negative integers, unique while open. A closed handle's
// number is not handed out again until the number space has gone round
// (about half a million opens later), so a stale or doubled close, read or
// write fails as "no open handle" instead of reaching the printer that
// would otherwise have got the number next. Every look-up names the
// transport, so a serial handle given to a network entry is as unknown as
// a closed one. All functions are thread-safe; a port stays alive while
// any caller still uses it, even if another thread closes its handle
// meanwhile.
#pragma once

#include "port.h"

namespace tilloro::driver {

// Returns the new handle, or -1 if port is null or the table is full.
int addPort(Transport transport, PortPtr port);

// The port behind an open handle of that transport, or null.
PortPtr findPort(Transport transport, int handle);

// The port behind an open handle of any transport, with its transport,
// or null (transport untouched).
PortPtr findAnyPort(int handle, Transport& transport);

// Forgets the handle and returns its port (null if it was not open). The
// port is destroyed when the returned pointer and every other user let go.
PortPtr removePort(Transport transport, int handle);

}  // namespace tilloro::driver

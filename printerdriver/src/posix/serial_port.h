// The serial back end's open with the device's calls given (posix_io.h),
// for the tests that play a serial driver as real hardware behaves.
#pragma once

#include "backends.h"
#include "posix_io.h"

namespace tilloro::driver {

// openSerial (backends.h) whose port makes its writes, waits and ioctls
// (TIOCOUTQ) through calls, which must outlive it.
PortPtr openSerial(const char* device, const SerialSettings& settings, posixio::DeviceCalls& calls);

}  // namespace tilloro::driver

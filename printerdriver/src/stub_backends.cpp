// Placeholder back ends for transports not yet implemented on this platform:
// every open fails, so the entries return -1.
#include "backends.h"

namespace tilloro::driver {

PortPtr openUsbById(int, int) { return nullptr; }
PortPtr openFirstUsbPrinter() { return nullptr; }

}  // namespace tilloro::driver

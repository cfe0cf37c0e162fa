// Placeholder back ends for transports not yet implemented on this platform:
// every open fails, so the entries return -1.
#include "backends.h"

namespace tilloro::driver {

void startNetworkService() {}
void stopNetworkService() {}
PortPtr openNetwork(const char*, unsigned int, int) { return nullptr; }
PortPtr openSerial(const char*, int) { return nullptr; }
PortPtr openParallel(const char*) { return nullptr; }
PortPtr openParallel(const wchar_t*) { return nullptr; }
PortPtr openUsbById(int, int) { return nullptr; }
PortPtr openFirstUsbPrinter() { return nullptr; }

}  // namespace tilloro::driver

// The print-queue back end of builds without spooler support: every open
// fails with "not supported" and no queue is listed.
#include "backends.h"
#include "device_list.h"
#include "last_error.h"

namespace tilloro::driver {

PortPtr openQueue(const std::string&, int, int, bool) {
    setLastError(TL_ERROR_NOT_SUPPORTED, "print queues are not supported by this build of the driver");
    return nullptr;
}

int abandonQueue(Port&) { return -1; }  // never reached: no queue opens

std::vector<DeviceEntry> listQueues() { return {}; }

}  // namespace tilloro::driver

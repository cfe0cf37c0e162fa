// The optional entries' opens over back ends that do not take their
// settings themselves: the settings the plain opens cover go through them,
// and anything more fails with a reason instead of being dropped.
#include <string>

#include "backends.h"
#include "last_error.h"

namespace tilloro::driver {

PortPtr openSerial(const char* device, const SerialSettings& s) {
    if (s.dataBits != 0 || s.parity != 0 || s.stopBits != 0 || s.flowControl != 0 ||
        s.timeoutMs != 0) {
        setLastError(TL_ERROR_NOT_SUPPORTED, "serial port " + std::string(device) +
                                                 ": line settings and timeouts are not supported "
                                                 "by this build of the driver");
        return nullptr;
    }
    return openSerial(device, s.baudRate);
}

PortPtr openParallel(const char* device, int timeoutMs) {
    if (timeoutMs != 0) {
        setLastError(TL_ERROR_NOT_SUPPORTED, "parallel port " + std::string(device) +
                                                 ": timeouts are not supported by this build of "
                                                 "the driver");
        return nullptr;
    }
    return openParallel(device);
}

}  // namespace tilloro::driver

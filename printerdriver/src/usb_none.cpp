// The USB back end of builds without USB printer support (Windows for now,
// or TILLORO_WITH_USB=OFF): every open fails, so the USB entries return -1,
// and the device list has no USB printers.
#include "backends.h"
#include "device_list.h"
#include "last_error.h"

namespace tilloro::driver {

PortPtr openUsb(const UsbChoice&) {
    setLastError(TL_ERROR_NOT_SUPPORTED, "USB printers are not supported by this build of the driver");
    return nullptr;
}

std::vector<DeviceEntry> listUsbPrinters() { return {}; }

}  // namespace tilloro::driver

// The C interface to the hot-plug monitor: a monitor subclass that hands
// each event, with the device eventDevice() describes, to a C callback.
#include <new>
#include <string>

#include "../diagnostics/last_error.h"
#include "TilloroApi.h"
#include "TilloroUsbHotplug.h"

struct TlHotplug : TilloroUsbHotplug {
    TlHotplug(TlHotplugCallback callback, void* user) : callback(callback), user(user) {}
    // The monitor's thread reads this object while it runs: stop it before
    // any part of the object goes.
    ~TlHotplug() override { stop(); }

    void onEvent(TilloroUsbEvent event) override {
        const int what = event == UsbDeviceArrived ? TL_USB_ARRIVED : TL_USB_REMOVED;
        const TilloroUsbDevice* device = eventDevice();
        if (device == nullptr) {
            callback(what, nullptr, user);
            return;
        }
        const TlUsbDeviceInfo info{device->vendorId, device->productId, device->serialNumber,
                                   device->path};
        callback(what, &info, user);
    }

    TlHotplugCallback callback;
    void* user;
};

extern "C" {

TlHotplug* TILLORO_CALL TlHotplugStart(TlHotplugCallback callback, void* user) {
    using namespace tilloro::diagnostics;
    if (!callback) {
        setError(TL_ERROR_BAD_ARGUMENT, "the hot-plug callback is NULL");
        return nullptr;
    }
    TlHotplug* monitor = nullptr;
    try {
        monitor = new TlHotplug(callback, user);
        monitor->start();
        clearError();
        return monitor;
    } catch (const std::bad_alloc&) {
        setError(TL_ERROR_OUT_OF_MEMORY, "out of memory starting the hot-plug monitor");
    } catch (const std::exception& e) {
        setError(TL_ERROR_IO, std::string("cannot start the hot-plug monitor: ") + e.what());
    } catch (...) {
        setError(TL_ERROR_IO, "cannot start the hot-plug monitor");
    }
    delete monitor;
    return nullptr;
}

void TILLORO_CALL TlHotplugStop(TlHotplug* monitor) {
    try {
        delete monitor;
    } catch (...) {
        // stop() throws only when called on the monitor's own thread,
        // which the interface forbids.
    }
}

}  // extern "C"

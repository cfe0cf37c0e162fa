/*
 * Fills the libudev and libusb function tables on first request, each in its own function-local
 * static, so a failure to load one leaves the other usable.
 */
#include "usb_libraries.h"

#include "late_library.h"

namespace tilloro::driver {

const UdevLibrary* udevLibrary(std::string* reason) {
    static LateLibrary<UdevLibrary> loaded;
    return lateLibrary(loaded, kUdevLibraryName, "USB printers", reason,
                       [](UdevLibrary& functions, auto& resolve) {
                           // The list that declares the members also drives these lookups.
                           TILLORO_UDEV_FUNCTIONS(TILLORO_LATE_RESOLVE)
                       });
}

const LibusbLibrary* libusbLibrary(std::string* reason) {
    static LateLibrary<LibusbLibrary> loaded;
    return lateLibrary(loaded, kLibusbLibraryName, "USB printers", reason,
                       [](LibusbLibrary& functions, auto& resolve) {
                           TILLORO_LIBUSB_FUNCTIONS(TILLORO_LATE_RESOLVE)
                       });
}

}  // namespace tilloro::driver

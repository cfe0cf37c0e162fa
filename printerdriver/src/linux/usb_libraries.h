// libudev and libusb, loaded when a USB printer is first opened or listed
// rather than linked: a program that only prints over the network or a
// serial port should not map them.
//
// Each table holds every function of its library that the USB back end
// calls, each with its type from the library's header. A table is filled
// once, by dlopen() of its library and dlsym() of each name, and stays
// loaded for the life of the process. The two load independently: a
// printer bound to the kernel printer driver needs only libudev.
#pragma once

#include <libudev.h>
#include <libusb.h>

#include <string>

// The libudev functions usb_linux.cpp calls (udev_list_entry_foreach()
// expands to udev_list_entry_get_next()). A new call there adds its name here.
#define TILLORO_UDEV_FUNCTIONS(X)                       \
    X(udev_device_get_devnode)                          \
    X(udev_device_get_parent_with_subsystem_devtype)    \
    X(udev_device_get_sysattr_value)                    \
    X(udev_device_get_sysname)                          \
    X(udev_device_new_from_syspath)                     \
    X(udev_device_unref)                                \
    X(udev_enumerate_add_match_parent)                  \
    X(udev_enumerate_add_match_property)                \
    X(udev_enumerate_add_match_subsystem)               \
    X(udev_enumerate_get_list_entry)                    \
    X(udev_enumerate_new)                               \
    X(udev_enumerate_scan_devices)                      \
    X(udev_enumerate_unref)                             \
    X(udev_list_entry_get_name)                         \
    X(udev_list_entry_get_next)                         \
    X(udev_new)                                         \
    X(udev_unref)

// The libusb functions usb_transfer_libusb.cpp calls. A new call there adds
// its name here.
#define TILLORO_LIBUSB_FUNCTIONS(X)   \
    X(libusb_attach_kernel_driver)    \
    X(libusb_bulk_transfer)           \
    X(libusb_claim_interface)         \
    X(libusb_clear_halt)              \
    X(libusb_close)                   \
    X(libusb_control_transfer)        \
    X(libusb_detach_kernel_driver)    \
    X(libusb_exit)                    \
    X(libusb_free_device_list)        \
    X(libusb_get_bus_number)          \
    X(libusb_get_device_address)      \
    X(libusb_get_device_list)         \
    X(libusb_init)                    \
    X(libusb_kernel_driver_active)    \
    X(libusb_open)                    \
    X(libusb_release_interface)       \
    X(libusb_set_interface_alt_setting)

namespace tilloro::driver {

constexpr char kUdevLibraryName[] = "libudev.so.1";
constexpr char kLibusbLibraryName[] = "libusb-1.0.so.0";

struct UdevLibrary {
#define TILLORO_USB_MEMBER(name) decltype(&::name) name = nullptr;
    TILLORO_UDEV_FUNCTIONS(TILLORO_USB_MEMBER)
};

struct LibusbLibrary {
    TILLORO_LIBUSB_FUNCTIONS(TILLORO_USB_MEMBER)
#undef TILLORO_USB_MEMBER
};

// The loaded tables; nullptr when the library or one of its functions is
// missing, with the reason (naming the library and the loader's message)
// in *reason. The first call loads; later calls return the same result.
const UdevLibrary* udevLibrary(std::string* reason = nullptr);
const LibusbLibrary* libusbLibrary(std::string* reason = nullptr);

}  // namespace tilloro::driver

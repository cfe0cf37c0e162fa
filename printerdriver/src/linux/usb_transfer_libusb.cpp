// UsbTransfer over libusb-1.0: one libusb context per opened device, so a
// closed printer leaves no libusb state or thread behind.
#include <libusb.h>

#include "usb_transfer.h"

namespace tilloro::driver::usb {
namespace {

TransferStatus statusOf(int result) {
    switch (result) {
    case LIBUSB_SUCCESS: return TransferStatus::Completed;
    case LIBUSB_ERROR_TIMEOUT: return TransferStatus::TimedOut;
    case LIBUSB_ERROR_PIPE: return TransferStatus::Stalled;
    case LIBUSB_ERROR_NO_DEVICE: return TransferStatus::NoDevice;
    default: return TransferStatus::Failed;
    }
}

// Owns an open device and its context; whatever claim() did is undone by
// the destructor, in reverse order.
class LibusbTransfer final : public UsbTransfer {
public:
    LibusbTransfer(libusb_context* context, libusb_device_handle* device)
        : context_(context), device_(device) {}

    ~LibusbTransfer() override {
        if (claimed_) libusb_release_interface(device_, interface_);
        if (detached_) libusb_attach_kernel_driver(device_, interface_);
        libusb_close(device_);
        libusb_exit(context_);
    }

    LibusbTransfer(const LibusbTransfer&) = delete;
    LibusbTransfer& operator=(const LibusbTransfer&) = delete;

    // Detaches a bound kernel driver, claims the interface and selects the
    // alternate setting. A kernel driver that is "usbfs" (another program
    // using libusb) does not count as bound: libusb leaves it alone and the
    // claim then fails.
    bool claim(const PrinterInterface& printer) {
        interface_ = printer.number;
        if (libusb_kernel_driver_active(device_, interface_) == 1) {
            if (libusb_detach_kernel_driver(device_, interface_) != LIBUSB_SUCCESS) return false;
            detached_ = true;
        }
        if (libusb_claim_interface(device_, interface_) != LIBUSB_SUCCESS) return false;
        claimed_ = true;
        return printer.alternate == 0 ||
               libusb_set_interface_alt_setting(device_, interface_, printer.alternate) ==
                   LIBUSB_SUCCESS;
    }

    TransferResult bulk(uint8_t endpoint, unsigned char* data, int length,
                        int timeoutMs) override {
        int transferred = 0;
        const int result = libusb_bulk_transfer(device_, endpoint, data, length, &transferred,
                                                static_cast<unsigned int>(timeoutMs));
        if (transferred < 0 || transferred > length) transferred = 0;
        return TransferResult{statusOf(result), transferred};
    }

    bool clearHalt(uint8_t endpoint) override {
        return libusb_clear_halt(device_, endpoint) == LIBUSB_SUCCESS;
    }

private:
    libusb_context* context_;
    libusb_device_handle* device_;
    int interface_ = 0;
    bool detached_ = false;
    bool claimed_ = false;
};

// Opens the device with that bus number and address, or returns null.
libusb_device_handle* openByAddress(libusb_context* context, int busNumber, int deviceAddress) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) return nullptr;
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(list[i]) == busNumber &&
            libusb_get_device_address(list[i]) == deviceAddress) {
            if (libusb_open(list[i], &handle) != LIBUSB_SUCCESS) handle = nullptr;
            break;
        }
    }
    libusb_free_device_list(list, 1);
    return handle;
}

}  // namespace

std::unique_ptr<UsbTransfer> openLibusbTransfer(int busNumber, int deviceAddress,
                                                const PrinterInterface& printer) {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS) return nullptr;
    libusb_device_handle* device = openByAddress(context, busNumber, deviceAddress);
    if (!device) {
        libusb_exit(context);
        return nullptr;
    }
    auto transfer = std::make_unique<LibusbTransfer>(context, device);
    if (!transfer->claim(printer)) return nullptr;  // the destructor undoes the steps taken
    return transfer;
}

}  // namespace tilloro::driver::usb

// UsbTransfer over libusb-1.0: one libusb context per opened device, so a
// closed printer leaves no libusb state or thread behind.
#include <libusb.h>

#include "usb_transfer.h"

namespace tilloro::driver::usb {
namespace {

// libusb codes without a case of their own, such as LIBUSB_ERROR_IO or LIBUSB_ERROR_OVERFLOW, end
// up as Failed.
TransferStatus statusOf(int result) {
    switch (result) {
    case LIBUSB_SUCCESS: return TransferStatus::Completed;
    case LIBUSB_ERROR_TIMEOUT: return TransferStatus::TimedOut;
    case LIBUSB_ERROR_PIPE: return TransferStatus::Stalled;
    case LIBUSB_ERROR_NO_DEVICE: return TransferStatus::NoDevice;
    default: return TransferStatus::Failed;
    }
}

// Owns the context, the handle and the interface claim, which must all be in place before
// construction. reattach_ records that a kernel driver was detached and has to be put back.
class LibusbTransfer final : public UsbTransfer {
public:
    LibusbTransfer(libusb_context* context, libusb_device_handle* device, int interfaceNumber,
                   bool reattachKernelDriver)
        : context_(context),
          device_(device),
          interface_(interfaceNumber),
          reattach_(reattachKernelDriver) {}

    ~LibusbTransfer() override {
        // The order matters: a kernel driver cannot bind to an interface that is still claimed,
        // and the handle must be closed while its context still exists.
        libusb_release_interface(device_, interface_);
        if (reattach_) libusb_attach_kernel_driver(device_, interface_);
        libusb_close(device_);
        libusb_exit(context_);
    }

    // A copy would release, close and exit the same libusb objects a second time.
    LibusbTransfer(const LibusbTransfer&) = delete;
    LibusbTransfer& operator=(const LibusbTransfer&) = delete;

    TransferResult bulk(uint8_t endpoint, unsigned char* data, int length,
                        int timeoutMs) override {
        int transferred = 0;
        // libusb reads a timeout of 0 as no limit, so a bounded wait needs at least 1 ms.
        const int result = libusb_bulk_transfer(device_, endpoint, data, length, &transferred,
                                                static_cast<unsigned int>(timeoutMs));
        // A transfer that timed out can still have moved data: 512 of 4096 bytes comes back as
        // TimedOut with 512. A count outside 0..length becomes 0, so a caller that advances by it
        // stays within its buffer.
        if (transferred < 0 || transferred > length) transferred = 0;
        return TransferResult{statusOf(result), transferred};
    }

    bool clearHalt(uint8_t endpoint) override {
        return libusb_clear_halt(device_, endpoint) == LIBUSB_SUCCESS;
    }

private:
    libusb_context* context_;
    libusb_device_handle* device_;
    int interface_;
    bool reattach_;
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
    // The 1 also drops the list's reference on each device; an open handle holds its own, so the
    // chosen device outlives the list.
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
    const int number = printer.number;
    bool detached = false;
    // Only 1 means a driver is bound; 0 and negative results, such as LIBUSB_ERROR_NOT_SUPPORTED,
    // go straight to the claim.
    if (libusb_kernel_driver_active(device, number) == 1) {
        if (libusb_detach_kernel_driver(device, number) != LIBUSB_SUCCESS) {
            libusb_close(device);
            libusb_exit(context);
            return nullptr;
        }
        detached = true;
    }
    if (libusb_claim_interface(device, number) != LIBUSB_SUCCESS) {
        // No object owns these yet, so a failure here undoes the steps by hand, newest first.
        if (detached) libusb_attach_kernel_driver(device, number);
        libusb_close(device);
        libusb_exit(context);
        return nullptr;
    }
    // From here the object owns the claim; its destructor undoes all of it.
    auto transfer = std::make_unique<LibusbTransfer>(context, device, number, detached);
    if (printer.alternate != 0 &&
        libusb_set_interface_alt_setting(device, number, printer.alternate) != LIBUSB_SUCCESS) {
        return nullptr;
    }
    return transfer;
}

}  // namespace tilloro::driver::usb

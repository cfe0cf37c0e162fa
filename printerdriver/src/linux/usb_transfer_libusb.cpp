// UsbTransfer over libusb-1.0: one libusb context per opened device, so a
// closed printer leaves no libusb state or thread behind. libusb is called
// through the table usb_libraries.h loads.
#include <memory>
#include <utility>

#include "usb_libraries.h"
#include "usb_transfer.h"

namespace tilloro::driver::usb {
namespace {

// Only called once libusbLibrary() has loaded: the USB back end checks it
// before it opens a device through libusb.
const LibusbLibrary& libusb() { return *libusbLibrary(); }

TransferStatus statusOf(int result) {
    switch (result) {
    case LIBUSB_SUCCESS: return TransferStatus::Completed;
    case LIBUSB_ERROR_TIMEOUT: return TransferStatus::TimedOut;
    case LIBUSB_ERROR_PIPE: return TransferStatus::Stalled;
    case LIBUSB_ERROR_NO_DEVICE: return TransferStatus::NoDevice;
    default: return TransferStatus::Failed;
    }
}

OpenFailure failureOf(int result) {
    switch (result) {
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return OpenFailure::NoDevice;
    case LIBUSB_ERROR_ACCESS: return OpenFailure::Access;
    case LIBUSB_ERROR_BUSY: return OpenFailure::Busy;
    case LIBUSB_ERROR_NO_MEM: return OpenFailure::OutOfMemory;
    default: return OpenFailure::Other;
    }
}

// Ownership of a libusb context and an open device, so that every way out
// of an open (a failed step, a failed allocation) releases them.
struct LibusbDeleter {
    void operator()(libusb_context* p) const { libusb().libusb_exit(p); }
    void operator()(libusb_device_handle* p) const { libusb().libusb_close(p); }
};
using Context = std::unique_ptr<libusb_context, LibusbDeleter>;
using DeviceHandle = std::unique_ptr<libusb_device_handle, LibusbDeleter>;

// Owns an open device and its context; whatever claim() did is undone by
// the destructor, in reverse order, before the device and then the context
// are closed.
class LibusbTransfer final : public UsbTransfer {
public:
    LibusbTransfer(Context context, DeviceHandle device)
        : context_(std::move(context)), device_(std::move(device)) {}

    ~LibusbTransfer() override {
        if (claimed_) libusb().libusb_release_interface(device_.get(), interface_);
        if (detached_) libusb().libusb_attach_kernel_driver(device_.get(), interface_);
    }

    LibusbTransfer(const LibusbTransfer&) = delete;
    LibusbTransfer& operator=(const LibusbTransfer&) = delete;

    // Detaches a bound kernel driver, claims the interface and selects the
    // alternate setting. A kernel driver that is "usbfs" (another program
    // using libusb) does not count as bound: libusb leaves it alone and the
    // claim then fails.
    // Returns the libusb result of the first step that failed.
    int claim(const PrinterInterface& printer) {
        interface_ = printer.number;
        if (libusb().libusb_kernel_driver_active(device_.get(), interface_) == 1) {
            const int detached = libusb().libusb_detach_kernel_driver(device_.get(), interface_);
            if (detached != LIBUSB_SUCCESS) return detached;
            detached_ = true;
        }
        const int claimed = libusb().libusb_claim_interface(device_.get(), interface_);
        if (claimed != LIBUSB_SUCCESS) return claimed;
        claimed_ = true;
        if (printer.alternate == 0) return LIBUSB_SUCCESS;
        return libusb().libusb_set_interface_alt_setting(device_.get(), interface_,
                                                         printer.alternate);
    }

    TransferResult bulk(uint8_t endpoint, unsigned char* data, int length,
                        int timeoutMs) override {
        int transferred = 0;
        const int result =
            libusb().libusb_bulk_transfer(device_.get(), endpoint, data, length, &transferred,
                                          static_cast<unsigned int>(timeoutMs));
        if (transferred < 0 || transferred > length) transferred = 0;
        return TransferResult{statusOf(result), transferred};
    }

    bool clearHalt(uint8_t endpoint) override {
        return libusb().libusb_clear_halt(device_.get(), endpoint) == LIBUSB_SUCCESS;
    }

    TransferResult controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                             unsigned char* data, int length, int timeoutMs) override {
        if (length < 0 || length > 0xFFFF) return TransferResult{TransferStatus::Failed, 0};
        // libusb returns the count on success and a (negative) error code
        // otherwise.
        const int result = libusb().libusb_control_transfer(
            device_.get(), static_cast<uint8_t>(requestType | LIBUSB_ENDPOINT_IN), request, value,
            index, data, static_cast<uint16_t>(length), static_cast<unsigned int>(timeoutMs));
        if (result < 0) return TransferResult{statusOf(result), 0};
        return TransferResult{TransferStatus::Completed, result > length ? length : result};
    }

private:
    Context context_;      // destroyed last
    DeviceHandle device_;
    int interface_ = 0;
    bool detached_ = false;
    bool claimed_ = false;
};

// Opens the device with that bus number and address, or returns null with
// result set to why.
DeviceHandle openByAddress(libusb_context* context, int busNumber, int deviceAddress, int& result) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb().libusb_get_device_list(context, &list);
    if (count < 0) {
        result = static_cast<int>(count);
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    result = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb().libusb_get_bus_number(list[i]) == busNumber &&
            libusb().libusb_get_device_address(list[i]) == deviceAddress) {
            result = libusb().libusb_open(list[i], &handle);
            if (result != LIBUSB_SUCCESS) handle = nullptr;
            break;
        }
    }
    libusb().libusb_free_device_list(list, 1);
    return DeviceHandle(handle);
}

}  // namespace

std::unique_ptr<UsbTransfer> openLibusbTransfer(int busNumber, int deviceAddress,
                                                const PrinterInterface& printer,
                                                OpenFailure& failure) {
    failure = OpenFailure::None;
    if (!libusbLibrary()) {  // the caller reports libusbLibrary()'s reason
        failure = OpenFailure::Other;
        return nullptr;
    }
    libusb_context* raw = nullptr;
    int result = libusb().libusb_init(&raw);
    if (result != LIBUSB_SUCCESS) {
        failure = failureOf(result);
        return nullptr;
    }
    Context context(raw);
    DeviceHandle device = openByAddress(context.get(), busNumber, deviceAddress, result);
    if (!device) {
        failure = failureOf(result);
        return nullptr;
    }
    auto transfer = std::make_unique<LibusbTransfer>(std::move(context), std::move(device));
    result = transfer->claim(printer);
    if (result != LIBUSB_SUCCESS) {
        failure = failureOf(result);
        return nullptr;  // the destructor undoes the steps taken
    }
    return transfer;
}

}  // namespace tilloro::driver::usb

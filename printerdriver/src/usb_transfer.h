// The narrow interface between the USB printer logic and libusb.
//
// A UsbTransfer is one printer interface that has been opened and claimed.
// Its operations are the only calls the printer logic makes during I/O, so
// that logic (chunking, partial counts, stall recovery, unplug, the port
// status request) can be tested against a scripted fake as well as run
// against libusb.
#pragma once

#include <cstdint>
#include <memory>

#include "usb_descriptors.h"

namespace tilloro::driver::usb {

enum class TransferStatus {
    Completed,  // the whole length moved (IN: the device ended the transfer)
    TimedOut,   // the timeout ran out; transferred bytes did move
    Stalled,    // the endpoint is halted; transferred bytes did move
    NoDevice,   // the device is gone
    Failed,     // any other error
};

struct TransferResult {
    TransferStatus status = TransferStatus::Failed;
    int transferred = 0;  // bytes actually moved, also when status is not Completed
};

class UsbTransfer {
public:
    virtual ~UsbTransfer() = default;

    // One bulk transfer on endpoint (bit 7 set: IN into data, else OUT from
    // data) of length bytes, bounded by timeoutMs (> 0).
    virtual TransferResult bulk(uint8_t endpoint, unsigned char* data, int length,
                                int timeoutMs) = 0;

    // Clears a halt (stall) on endpoint. False if that failed.
    virtual bool clearHalt(uint8_t endpoint) = 0;

    // One control transfer IN on the default endpoint with this setup
    // (bmRequestType, bRequest, wValue, wIndex; wLength is length), taking
    // at most length bytes into data, bounded by timeoutMs (> 0).
    // transferred is what the device sent; Stalled means it refused the
    // request.
    virtual TransferResult controlIn(uint8_t requestType, uint8_t request, uint16_t value,
                                     uint16_t index, unsigned char* data, int length,
                                     int timeoutMs) = 0;
};

// Opens the device at busNumber/deviceAddress with libusb and claims the
// interface: the kernel driver bound to it, if any, is detached first, and
// the alternate setting is selected when it is not 0. The result's
// destructor releases the interface, re-attaches a detached kernel driver
// and closes the device. Null when any step fails (for instance when
// another process has claimed the interface), with failure telling why;
// nothing is left detached then.
enum class OpenFailure {
    None,
    NoDevice,     // the device is not (or no longer) there
    Access,       // the user may not open its usbfs file or detach its driver
    Busy,         // another program has claimed the interface
    OutOfMemory,  // libusb ran out of memory
    Other,
};
std::unique_ptr<UsbTransfer> openLibusbTransfer(int busNumber, int deviceAddress,
                                                const PrinterInterface& printer,
                                                OpenFailure& failure);

}  // namespace tilloro::driver::usb

// An opened USB printer: a Port like every other transport's, shared
// directly by every driver handle onto the device.
//
// A printer is reached in one of two ways: through the kernel printer
// driver's device node (the descriptor port plus an unplug check, in the
// platform's USB back end), or through a claimed interface with bulk
// endpoints (BulkDevice, below, over UsbTransfer). Both follow the driver's
// write and read rules (port.h), and both remember an unplug: once the
// device has been reported gone, every later read or write fails at once
// with -1.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port.h"
#include "usb_transfer.h"

namespace tilloro::driver::usb {

// How the reasons for a failure name a printer: "1234:5678" (with its
// serial number when it was chosen by one) and the address that opens it
// again ("usb://1234:5678?serial=A1"), for "tilloro status ADDRESS".
struct UsbLabel {
    std::string name = "USB printer";
    std::string address = "usb:";
};

// What a USB printer adds to Port: it can vanish, and it names itself in
// the reasons its reads and writes record (last_error.h). Port is a virtual
// base so that a device can also be another kind of port (the node device
// is a descriptor port).
class UsbDevice : public virtual Port {
public:
    explicit UsbDevice(UsbLabel label = {}) : label_(std::move(label)) {}
    bool gone() const { return gone_.load(); }
    // Broken: the device can no longer be used through this open (a
    // transfer on it never ended), though it may still be attached.
    bool broken() const { return broken_.load(); }
    const UsbLabel& label() const { return label_; }

protected:
    void markGone() { gone_.store(true); }
    void markBroken() { broken_.store(true); }

    // Each records its reason and returns -1, for "return failX(...)".
    int failUnplugged() const;                  // TL_ERROR_DISCONNECTED
    int failTookNothing(int timeoutMs) const;   // TL_ERROR_TIMED_OUT
    int failCannotAnswer() const;               // TL_ERROR_NOT_SUPPORTED
    int failIo(const std::string& what) const;  // TL_ERROR_IO: "<what> on the USB printer ..."

private:
    const UsbLabel label_;
    std::atomic<bool> gone_{false};
    std::atomic<bool> broken_{false};
};

// The USB printers open in this process, by a key that names one device
// (a platform's choice), so that every handle onto a printer shares one
// object: the second open of a printer gets the first one's device.
// Callers serialize their calls (the back ends hold one lock across a whole
// open, so one device is opened once).
class OpenDevices {
public:
    // The open device of key, or a new one from open() when there is none
    // or it was unplugged or broken; null when open() fails (its reason recorded).
    template <class Open>
    std::shared_ptr<UsbDevice> share(const std::string& key, Open open) {
        for (auto it = devices_.begin(); it != devices_.end();) {  // forget closed devices
            it = it->second.expired() ? devices_.erase(it) : std::next(it);
        }
        std::shared_ptr<UsbDevice> device = devices_[key].lock();
        if (!device || device->gone() || device->broken()) {
            device = open();
            if (!device) return nullptr;
            devices_[key] = device;
        }
        return device;
    }

private:
    std::map<std::string, std::weak_ptr<UsbDevice>> devices_;
};

// A claimed printer interface driven with bulk transfers.
//
// write sends in chunks of kWriteChunk bytes, each bounded by the timeout.
// It stops at an error, or at a timeout in which the device took nothing,
// with the count the device took (-1 if none); a timeout after some bytes
// went just moves on to the rest. A stalled OUT endpoint is cleared and the
// rest retried once per call.
//
// read asks for a whole block (a multiple of every bulk packet size), so a
// packet never overflows a small caller buffer; what does not fit is kept
// and returned by the next reads. A stalled IN endpoint is cleared and the
// read retried once. Without an IN endpoint every read is -1.
//
// readWithin is read with its own timeout (0: just what is buffered or
// what one shortest transfer brings).
//
// portStatus asks the printer class request GET_PORT_STATUS on the default
// endpoint, which every printer interface answers, with or without an IN
// endpoint: one byte, bounded by kPortStatusTimeoutMs.
//
// Writes and reads may run at the same time from different threads; two
// writes (or two reads) take turns. Every failure records its reason.
class BulkDevice final : public UsbDevice {
public:
    static constexpr int kWriteChunk = 4096;
    static constexpr int kReadBlock = 4096;
    static constexpr int kPortStatusTimeoutMs = 1000;
    // The printer class request: class, interface, device to host.
    static constexpr uint8_t kClassInterfaceIn = 0xA1;
    static constexpr uint8_t kGetPortStatus = 1;

    BulkDevice(std::unique_ptr<UsbTransfer> transfer, const PrinterInterface& printer,
               int timeoutMs, UsbLabel label = {});

    int write(const char* data, int length) override;
    int read(char* buffer, int length) override;
    int readWithin(char* buffer, int length, int timeoutMs) override;
    int portStatus() override;

private:
    int takeBuffered(char* buffer, int length);  // caller holds readMutex_

    std::unique_ptr<UsbTransfer> transfer_;
    PrinterInterface printer_;
    int timeoutMs_;
    std::mutex writeMutex_;
    std::mutex readMutex_;
    std::vector<unsigned char> block_;  // last IN block
    size_t blockStart_ = 0;             // first byte of block_ not yet returned
};

}  // namespace tilloro::driver::usb

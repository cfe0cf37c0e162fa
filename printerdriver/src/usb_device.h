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
#include <memory>
#include <mutex>
#include <vector>

#include "port.h"
#include "usb_transfer.h"

namespace tilloro::driver::usb {

// What a USB printer adds to Port: it can vanish. Port is a virtual base so
// that a device can also be another kind of port (the node device is a
// descriptor port).
class UsbDevice : public virtual Port {
public:
    bool gone() const { return gone_.load(); }

protected:
    void markGone() { gone_.store(true); }

private:
    std::atomic<bool> gone_{false};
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
// Writes and reads may run at the same time from different threads; two
// writes (or two reads) take turns.
class BulkDevice final : public UsbDevice {
public:
    static constexpr int kWriteChunk = 4096;
    static constexpr int kReadBlock = 4096;

    BulkDevice(std::unique_ptr<UsbTransfer> transfer, const PrinterInterface& printer,
               int timeoutMs);

    int write(const char* data, int length) override;
    int read(char* buffer, int length) override;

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

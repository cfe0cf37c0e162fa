/*
 * Moves a USB printer's data over bulk endpoints and turns transfer results into byte counts or
 * recorded errors. Writes go out in chunks; reads fetch a whole block into a buffer shared between
 * calls and hand it out piecemeal, so that buffer is touched only under readMutex_. The data calls
 * and the port status call test the gone flag first, and each of them can set it on NoDevice, so
 * an unplug noticed by one ends later calls of the others as well.
 */
#include "usb_device.h"

#include <algorithm>
#include <cstring>

#include "last_error.h"
#include "printer_description.h"

namespace tilloro::driver::usb {

// ---- Reasons ----------------------------------------------------------------

int UsbDevice::failUnplugged() const {
    setLastError(TL_ERROR_DISCONNECTED, "the USB printer " + label_.name + " was unplugged");
    return -1;
}

int UsbDevice::failTookNothing(int timeoutMs) const {
    setLastError(TL_ERROR_TIMED_OUT, address::tookNoDataReason("the USB printer " + label_.name,
                                                               timeoutMs, label_.address));
    return -1;
}

int UsbDevice::failCannotAnswer() const {
    setLastError(TL_ERROR_NOT_SUPPORTED, "the USB printer " + label_.name +
                                             " cannot answer: it has no way back to the computer "
                                             "(a unidirectional printer interface)");
    return -1;
}

int UsbDevice::failIo(const std::string& what) const {
    setLastError(TL_ERROR_IO, what + " on the USB printer " + label_.name);
    return -1;
}

// ---- BulkDevice ---------------------------------------------------------------

BulkDevice::BulkDevice(std::unique_ptr<UsbTransfer> transfer, const PrinterInterface& printer,
                       int timeoutMs, UsbLabel label)
    : UsbDevice(std::move(label)),
      transfer_(std::move(transfer)),
      printer_(printer),
      timeoutMs_(timeoutMs) {}

int BulkDevice::write(const char* data, int length) {
    if (gone()) return failUnplugged();
    std::lock_guard<std::mutex> lock(writeMutex_);
    // libusb takes a non-const buffer for both directions; an OUT transfer
    // only reads it.
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
    // For 10000 bytes the chunks are 4096, 4096 and 1808. If the first one moves only 1000 bytes
    // before its timeout, sent becomes 1000 and the next chunk starts at byte 1000.
    int sent = 0;
    bool stallCleared = false;
    TransferStatus last = TransferStatus::Completed;
    while (sent < length) {
        const int chunk = std::min(length - sent, kWriteChunk);
        const TransferResult r =
            transfer_->bulk(printer_.outEndpoint, bytes + sent, chunk, timeoutMs_);
        // Bytes count whatever the status, since a transfer that timed out or stalled may have
        // moved some. The clamp keeps bytes + sent inside the caller's buffer even if the reported
        // count is out of range.
        sent += std::clamp(r.transferred, 0, chunk);
        last = r.status;
        if (r.status == TransferStatus::Completed && r.transferred > 0) continue;
        // A timeout after some progress is a slow printer, not a stuck one:
        // the next chunk gets a fresh timeout, as in every other transport.
        if (r.status == TransferStatus::TimedOut && r.transferred > 0) continue;
        if (r.status == TransferStatus::Stalled && !stallCleared) {
            // Set before the clear is tried, so a second stall in the same call ends the loop even
            // when bytes moved in between. An endpoint that halts again after each clear would
            // otherwise keep the loop going.
            stallCleared = true;
            if (transfer_->clearHalt(printer_.outEndpoint)) continue;
        }
        if (r.status == TransferStatus::NoDevice) markGone();
        // Completed with no bytes ends here too, because nothing else would bound a retry; the
        // switch below then records it as a failed write.
        break;
    }
    if (sent < length) {  // the reason for the short count, also when some bytes went
        switch (last) {
        case TransferStatus::NoDevice: failUnplugged(); break;
        case TransferStatus::TimedOut: failTookNothing(timeoutMs_); break;
        case TransferStatus::Stalled: failIo("the output endpoint stays stalled"); break;
        default: failIo("a write failed"); break;
        }
    }
    return sent > 0 ? sent : -1;
}

int BulkDevice::takeBuffered(char* buffer, int length) {
    // blockStart_ never passes block_.size(), so the subtraction cannot wrap. With 10 bytes in the
    // block and a caller asking for 4 at a time, the calls give 4, 4 and 2, after which the next
    // read starts a new transfer.
    const size_t available = block_.size() - blockStart_;
    const size_t n = std::min(available, static_cast<size_t>(length));
    std::memcpy(buffer, block_.data() + blockStart_, n);
    blockStart_ += n;
    return static_cast<int>(n);
}

int BulkDevice::read(char* buffer, int length) { return readWithin(buffer, length, timeoutMs_); }

int BulkDevice::readWithin(char* buffer, int length, int timeoutMs) {
    // Tested before the buffer is looked at, so once the unplug is recorded, bytes left in block_
    // are no longer handed out.
    if (gone()) return failUnplugged();
    if (!printer_.inEndpoint) return failCannotAnswer();
    std::lock_guard<std::mutex> lock(readMutex_);
    // Leftover bytes are returned at once, even when they are fewer than asked: with 3 left and
    // 100 wanted, the caller gets 3.
    if (blockStart_ < block_.size()) return takeBuffered(buffer, length);
    // A transfer needs a time limit of at least 1 ms (libusb reads 0 as
    // "wait for ever").
    const int limitMs = std::max(timeoutMs, 1);
    block_.resize(kReadBlock);
    blockStart_ = 0;
    bool stallCleared = false;
    for (;;) {
        const TransferResult r =
            transfer_->bulk(printer_.inEndpoint, block_.data(), kReadBlock, limitMs);
        const int got = std::clamp(r.transferred, 0, kReadBlock);
        // Shrinking to what arrived makes block_.size() the end of the valid data. After a failure
        // it is 0, so the next read starts a transfer instead of returning stale bytes.
        block_.resize(static_cast<size_t>(got));
        if (r.status == TransferStatus::Completed || r.status == TransferStatus::TimedOut ||
            got > 0) {
            return takeBuffered(buffer, length);  // 0 when nothing arrived in time
        }
        if (r.status == TransferStatus::Stalled && !stallCleared) {
            stallCleared = true;
            if (transfer_->clearHalt(printer_.inEndpoint)) {
                // The shrink above left block_ empty, and the retry may write kReadBlock bytes
                // through data(), so the room has to be restored first.
                block_.resize(kReadBlock);
                continue;
            }
        }
        if (r.status == TransferStatus::NoDevice) {
            markGone();
            return failUnplugged();
        }
        return failIo(r.status == TransferStatus::Stalled ? "the input endpoint stays stalled"
                                                          : "a read failed");
    }
}

int BulkDevice::portStatus() {
    if (gone()) return failUnplugged();
    // wIndex is the interface number alone (unlike GET_DEVICE_ID, which
    // adds the alternate setting); wValue is 0.
    unsigned char status = 0;
    // Neither mutex is taken, so a status request does not wait for a long write or read to
    // finish.
    const TransferResult r = transfer_->controlIn(kClassInterfaceIn, kGetPortStatus, 0,
                                                  printer_.number, &status, 1, kPortStatusTimeoutMs);
    // The byte is unsigned, so a status is 0..255 and cannot be mistaken for the -1 of a failure.
    if (r.status == TransferStatus::Completed && r.transferred == 1) return status;
    switch (r.status) {
    case TransferStatus::Completed:
        return failIo("the port status request came back empty");
    case TransferStatus::Stalled:
        setLastError(TL_ERROR_NOT_SUPPORTED, "the USB printer " + label().name +
                                                 " does not report a port status (it refused "
                                                 "the printer class request GET_PORT_STATUS)");
        return -1;
    case TransferStatus::TimedOut:
        setLastError(TL_ERROR_TIMED_OUT, "the USB printer " + label().name +
                                             " did not answer the port status request within " +
                                             std::to_string(kPortStatusTimeoutMs) + " ms");
        return -1;
    case TransferStatus::NoDevice:
        markGone();
        return failUnplugged();
    default:
        return failIo("the port status request failed");
    }
}

}  // namespace tilloro::driver::usb

#include "usb_device.h"

#include <algorithm>
#include <cstring>

namespace tilloro::driver::usb {

BulkDevice::BulkDevice(std::unique_ptr<UsbTransfer> transfer, const PrinterInterface& printer,
                       int timeoutMs)
    : transfer_(std::move(transfer)), printer_(printer), timeoutMs_(timeoutMs) {}

int BulkDevice::write(const char* data, int length) {
    if (gone()) return -1;
    std::lock_guard<std::mutex> lock(writeMutex_);
    // libusb takes a non-const buffer for both directions; an OUT transfer
    // only reads it.
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
    int sent = 0;
    bool stallCleared = false;
    while (sent < length) {
        const int chunk = std::min(length - sent, kWriteChunk);
        const TransferResult r =
            transfer_->bulk(printer_.outEndpoint, bytes + sent, chunk, timeoutMs_);
        sent += std::clamp(r.transferred, 0, chunk);
        if (r.status == TransferStatus::Completed && r.transferred > 0) continue;
        // A timeout after some progress is a slow printer, not a stuck one:
        // the next chunk gets a fresh timeout, as in every other transport.
        if (r.status == TransferStatus::TimedOut && r.transferred > 0) continue;
        if (r.status == TransferStatus::Stalled && !stallCleared) {
            stallCleared = true;
            if (transfer_->clearHalt(printer_.outEndpoint)) continue;
        }
        if (r.status == TransferStatus::NoDevice) markGone();
        break;
    }
    return sent > 0 ? sent : -1;
}

int BulkDevice::takeBuffered(char* buffer, int length) {
    const size_t available = block_.size() - blockStart_;
    const size_t n = std::min(available, static_cast<size_t>(length));
    std::memcpy(buffer, block_.data() + blockStart_, n);
    blockStart_ += n;
    return static_cast<int>(n);
}

int BulkDevice::read(char* buffer, int length) {
    if (gone() || !printer_.inEndpoint) return -1;
    std::lock_guard<std::mutex> lock(readMutex_);
    if (blockStart_ < block_.size()) return takeBuffered(buffer, length);
    block_.resize(kReadBlock);
    blockStart_ = 0;
    bool stallCleared = false;
    for (;;) {
        const TransferResult r =
            transfer_->bulk(printer_.inEndpoint, block_.data(), kReadBlock, timeoutMs_);
        const int got = std::clamp(r.transferred, 0, kReadBlock);
        block_.resize(static_cast<size_t>(got));
        if (r.status == TransferStatus::Completed || r.status == TransferStatus::TimedOut ||
            got > 0) {
            return takeBuffered(buffer, length);  // 0 when nothing arrived in time
        }
        if (r.status == TransferStatus::Stalled && !stallCleared) {
            stallCleared = true;
            if (transfer_->clearHalt(printer_.inEndpoint)) {
                block_.resize(kReadBlock);
                continue;
            }
        }
        if (r.status == TransferStatus::NoDevice) markGone();
        return -1;
    }
}

}  // namespace tilloro::driver::usb

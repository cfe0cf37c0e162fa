/*
 * Picks a USB printer from a list of interfaces, opens it and moves data, replies and port status
 * through overlapped transfers. Write, read and status request each start a transfer in their own
 * slot under their own mutex, then hand the start result to complete, which waits, cancels on
 * timeout and collects the byte count. The callers turn that outcome into a count, a retry or a
 * recorded error. Read data passes through block_, which keeps the surplus for later calls. An
 * unplug error from a transfer marks the whole device gone, which the entry points check before
 * they start.
 */
#include "usbprint_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "deadline.h"
#include "device_list.h"
#include "last_error.h"

namespace tilloro::driver::usb {
namespace {

using Slot = UsbPrintCalls::Slot;

// The text of a Windows error number. The rules also run natively in
// their tests, where the system's own text would belong to errno.
std::string windowsErrorText(unsigned long error) {
#ifdef _WIN32
    return systemErrorText(static_cast<int>(error));
#else
    return "Windows error " + std::to_string(error);
#endif
}

int windowsErrorCode(unsigned long error) {
#ifdef _WIN32
    return codeForSystemError(static_cast<int>(error));
#else
    (void)error;
    // Off Windows there is no mapping, so the number survives only in the message text.
    return TL_ERROR_IO;
#endif
}

}  // namespace

UsbPrintDevice::UsbPrintDevice(std::unique_ptr<UsbPrintCalls> calls, int timeoutMs, UsbLabel label)
    : UsbDevice(std::move(label)), calls_(std::move(calls)), timeoutMs_(timeoutMs) {}

// started is what the slot's call returned: 0 means done is already final, kErrorIoPending means
// the transfer still runs, and other values mean it did not start. Only the pending case needs
// wait and finish.
UsbPrintDevice::Outcome UsbPrintDevice::complete(Slot slot, unsigned long started,
                                                 unsigned long done, int timeoutMs) {
    Outcome outcome;
    if (started == 0) {  // completed at once
        outcome.done = done;
        return outcome;
    }
    if (started != kErrorIoPending) {
        outcome.error = started;
        return outcome;
    }
    if (!calls_->wait(slot, timeoutMs)) {
        calls_->cancel(slot);
        outcome.timedOut = true;
    }
    // Also after a cancel: the buffer is in use until the transfer has ended,
    // and what it moved before the cancel counts.
    const unsigned long error = calls_->finish(slot, &outcome.done);
    // An abort after our own cancel is the expected end of a timeout, so it is not an error; the
    // same code without a timeout is kept. If the transfer completes between wait and cancel,
    // finish returns 0 with the full count while timedOut stays true.
    if (error != 0 && !(error == kErrorOperationAborted && outcome.timedOut)) outcome.error = error;
    return outcome;
}

int UsbPrintDevice::failSystem(const std::string& doing, unsigned long error) {
    if (isUnplugError(error)) {
        markGone();
        return failUnplugged();
    }
    setLastError(windowsErrorCode(error), doing + " the USB printer " + label().name +
                                              " failed: " + windowsErrorText(error));
    return -1;
}

// Returns the bytes taken, which may be fewer than length. For 100000 bytes the chunks are 65536
// and 34464; if the second one times out with nothing moved, the result is 65536.
int UsbPrintDevice::write(const char* data, int length) {
    if (gone()) return failUnplugged();
    std::lock_guard<std::mutex> lock(writeMutex_);
    int sent = 0;
    Deadline deadline(timeoutMs_);  // restarted whenever bytes go
    while (sent < length) {
        const int chunk = std::min(length - sent, kWriteChunk);
        unsigned long done = 0;
        const unsigned long started =
            calls_->write(data + sent, static_cast<unsigned long>(chunk), &done);
        const Outcome o = complete(Slot::Write, started, done, deadline.remainingMs());
        // Limits the reported count to the chunk, so sent cannot pass length and the cast to int
        // fits.
        const int moved = static_cast<int>(std::min(o.done, static_cast<unsigned long>(chunk)));
        // Counted before the error check, so bytes that went out ahead of a failure are still
        // reported; the error is then recorded although the result is positive.
        sent += moved;
        if (o.error != 0) {
            failSystem("writing to", o.error);
            break;
        }
        if (moved > 0) {
            deadline = Deadline(timeoutMs_);
            continue;
        }
        // A transfer that completes at once with nothing does not set timedOut, so the deadline
        // itself has to end a run of such empty completions.
        if (o.timedOut || deadline.expired()) {
            failTookNothing(timeoutMs_);
            break;
        }
        // Completed at once with nothing taken: try again shortly.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kEmptyRetryPauseMs, deadline.remainingMs())));
    }
    return sent > 0 ? sent : -1;
}

// With 4096 bytes in the block and a length of 100, this returns 100 and leaves 3996 for later.
// Once blockStart_ reaches the block's size, the next read posts a new transfer.
int UsbPrintDevice::takeBuffered(char* buffer, int length) {
    const size_t n = std::min(block_.size() - blockStart_, static_cast<size_t>(length));
    std::memcpy(buffer, block_.data() + blockStart_, n);
    blockStart_ += n;
    return static_cast<int>(n);
}

int UsbPrintDevice::read(char* buffer, int length) {
    return readWithin(buffer, length, timeoutMs_);
}

int UsbPrintDevice::readWithin(char* buffer, int length, int timeoutMs) {
    if (gone()) return failUnplugged();
    std::lock_guard<std::mutex> lock(readMutex_);
    // Leftover bytes are returned without touching the device or the timeout, even when they are
    // fewer than length.
    if (blockStart_ < block_.size()) return takeBuffered(buffer, length);
    Deadline deadline(timeoutMs);
    block_.resize(kReadBlock);
    blockStart_ = 0;
    for (;;) {
        unsigned long done = 0;
        const unsigned long started = calls_->read(block_.data(), kReadBlock, &done);
        const Outcome o = complete(Slot::Read, started, done, deadline.remainingMs());
        // Cut to what arrived before any return below, so after an error or timeout the block is
        // empty and a later call cannot hand out stale bytes.
        block_.resize(std::min(o.done, static_cast<unsigned long>(kReadBlock)));
        // Tested ahead of the error: data that arrived with a failure or a timeout still reaches
        // the caller.
        if (!block_.empty()) return takeBuffered(buffer, length);
        if (o.error != 0) return failSystem("reading from", o.error);
        // Nothing yet: a reply may be on its way until the deadline.
        if (o.timedOut || deadline.expired()) return 0;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kEmptyRetryPauseMs, deadline.remainingMs())));
        // The block was just cut to 0 bytes, but the next read is told it has kReadBlock of room.
        block_.resize(kReadBlock);
    }
}

int UsbPrintDevice::portStatus() {
    if (gone()) return failUnplugged();
    // A mutex apart from those of write and read lets the status be asked while a long write is
    // still waiting.
    std::lock_guard<std::mutex> lock(controlMutex_);
    // A local buffer is enough because complete does not return until a pending transfer has
    // ended.
    unsigned char reply[4] = {};
    unsigned long done = 0;
    const unsigned long started = calls_->control(kIoctlGetLptStatus, reply, sizeof reply, &done);
    const Outcome o = complete(Slot::Control, started, done, timeoutMs_);
    if (o.error != 0) return failSystem("asking the port status of", o.error);
    // A reply that arrived despite the timeout is still used.
    if (o.timedOut && o.done == 0) {
        setLastError(TL_ERROR_TIMED_OUT, "the USB printer " + label().name +
                                             " did not tell its port status within " +
                                             std::to_string(timeoutMs_) + " ms");
        return -1;
    }
    if (o.done < 1) {
        setLastError(TL_ERROR_IO, "the USB printer " + label().name +
                                      " gave an empty port status reply");
        return -1;
    }
    // The unsigned byte gives 0 to 255, so a status cannot be mistaken for the -1 of a failure.
    return reply[0];
}

std::shared_ptr<UsbDevice> openUsbPrintDevice(UsbPrintOpener& opener, const std::string& path,
                                              int timeoutMs, const UsbLabel& label) {
    const std::string what = "the USB printer " + label.name;
    unsigned long error = 0;
    std::unique_ptr<UsbPrintCalls> calls = opener.open(path, &error);
    if (!calls) {
        switch (error) {
        case kErrorSharingViolation:
        case kErrorAccessDenied:
        case kErrorBusy:
            setLastError(TL_ERROR_BUSY, what + " is in use by another program (the print "
                                               "spooler, printing a job?): " +
                                               windowsErrorText(error));
            break;
        case kErrorFileNotFound:
        case kErrorDeviceNotConnected:
        case kErrorGenFailure:
            setLastError(TL_ERROR_DISCONNECTED, what + " was unplugged");
            break;
        default:
            setLastError(TL_ERROR_IO, "cannot open " + what + " through " + path + ": " +
                                          windowsErrorText(error));
            break;
        }
        return nullptr;
    }
    std::shared_ptr<UsbDevice> device(new (std::nothrow) UsbPrintDevice(
        std::move(calls), timeoutMs > 0 ? timeoutMs : kDefaultIoTimeoutMs, label));
    if (!device) setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory opening " + what);
    return device;
}

// ---- Choosing a printer ------------------------------------------------------

bool sameSerialNumber(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // Folds ASCII letters only, independent of the locale: "ab12" equals "AB12", while other bytes
    // must match exactly.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

int chooseUsbPrintInterface(const std::vector<UsbPrintInterface>& found, int vendorId,
                            int productId, const std::string& serialNumber) {
    // Both ids must be negative to mean any printer; a single -1 is compared literally and matches
    // only an interface whose own id is -1.
    const bool anyIds = vendorId < 0 && productId < 0;
    // Interfaces that match the ids but not the serial number; they serve only to word the failure
    // below.
    std::vector<const UsbPrintInterface*> withIds;
    for (size_t i = 0; i < found.size(); ++i) {
        const UsbPrintInterface& f = found[i];
        if (!anyIds && (f.vendorId != vendorId || f.productId != productId)) continue;
        withIds.push_back(&f);
        if (serialNumber.empty() || sameSerialNumber(f.serialNumber, serialNumber)) return static_cast<int>(i);
    }
    constexpr char kListHint[] = " (tilloro list shows the printers attached)";
    const std::string ids = anyIds ? std::string() : " " + usbIds(vendorId, productId);
    std::string message;
    if (withIds.empty()) {
        message = "no USB printer" + ids + " is attached";
        if (!found.empty()) {
            std::string others;
            for (const UsbPrintInterface& f : found) {
                const std::string id = usbIds(f.vendorId, f.productId);
                // Several printers of one model are named once.
                if (others.find(id) == std::string::npos)
                    others += (others.empty() ? "" : ", ") + id;
            }
            message += " (found: " + others + ")";
        } else {
            message += kListHint;
        }
    } else {
        std::string serials;
        for (const UsbPrintInterface* f : withIds) {
            serials += (serials.empty() ? "" : ", ") +
                       (f->serialNumber.empty() ? std::string("none") : f->serialNumber);
        }
        message = "no USB printer" + ids + " with serial number " + serialNumber +
                  " is attached (" +
                  (withIds.size() == 1 ? "the one attached has " : "those attached have ") +
                  serials + ")";
    }
    setLastError(TL_ERROR_NOT_FOUND, oneLine(message));
    return -1;
}

UsbLabel usbPrintLabel(const UsbPrintInterface& chosen, const std::string& serialNumber) {
    UsbLabel label;
    label.name = usbIds(chosen.vendorId, chosen.productId);
    // The name shows the serial number as the device spells it, while the address keeps the
    // caller's spelling; the two may differ in case.
    if (!serialNumber.empty()) label.name += " (serial number " + oneLine(chosen.serialNumber) + ")";
    label.address = usbAddress(chosen.vendorId, chosen.productId, serialNumber);
    return label;
}

}  // namespace tilloro::driver::usb

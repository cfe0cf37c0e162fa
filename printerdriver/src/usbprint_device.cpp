/*
 * Drives a printer through a small set of Windows calls, and chooses and names printers from lists
 * of found interfaces. Writes, reads and status requests all go through run, which repeats a start
 * while the device is waking and bounds it by a deadline; their errors go to fail, which records a
 * reason and may mark the device gone or broken. Those two flags are tested at the start of each
 * operation, and each kind of operation has its own mutex, so one kind does not wait for another.
 * The choosing and naming functions work only on the data passed to them and never touch a device.
 */
#include "usbprint_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <new>
#include <thread>

#include "deadline.h"
#include "device_list.h"
#include "last_error.h"
#include "printer_description.h"
#include "usb_interface_path.h"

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

// Outside Windows the number is not looked up: every error becomes TL_ERROR_IO, so tests there
// cannot tell errors apart by this code.
int windowsErrorCode(unsigned long error) {
#ifdef _WIN32
    return codeForSystemError(static_cast<int>(error));
#else
    (void)error;
    return TL_ERROR_IO;
#endif
}

}  // namespace

UsbPrintDevice::UsbPrintDevice(std::unique_ptr<UsbPrintCalls> calls, int timeoutMs, UsbLabel label)
    : UsbDevice(std::move(label)), calls_(std::move(calls)), timeoutMs_(timeoutMs) {}

// Runs one transfer to its end and returns its outcome: an error, a timeout or a byte count. start
// may be called several times, so it must be repeatable, and it must use the same slot as the one
// passed here, because waiting, cancelling and finishing all address that slot.
template <class Start>
UsbPrintDevice::Outcome UsbPrintDevice::run(Slot slot, const Deadline& deadline, Start start) {
    for (;;) {
        unsigned long done = 0;
        const unsigned long started = start(&done);
        // Each attempt gets only the time that remains, so retries share one limit: with 5000 ms
        // in all and 1200 ms spent, the next attempt has about 3800 ms.
        Outcome o = io::completeTransfer(
            started, done, deadline.remainingMs(),
            [&](int ms) { return calls_->wait(slot, ms); }, [&] { calls_->cancel(slot); },
            [&](unsigned long* moved) { return calls_->finish(slot, moved); });
        // Waking from selective suspend: ask again shortly (only what moved
        // nothing, so that no byte goes twice).
        if (o.error != kErrorNotReady || o.done > 0 || deadline.expired()) return o;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kNotReadyPauseMs, deadline.remainingMs())));
    }
}

// Used both when a cancelled request fails to end and by each later call on the broken device, so
// the advice to reopen is repeated every time.
int UsbPrintDevice::failBroken() const {
    setLastError(TL_ERROR_IO, "the USB printer " + label().name +
                                  " stopped answering: a request to it did not end within " +
                                  std::to_string(io::kCancelSettleMs) +
                                  " ms of being cancelled (close it and open it again)");
    return -1;
}

// Sorts an error from the most final to the least, records the reason and returns -1. The order
// matters: an unfinished transfer must be handled before anything else, and a refusal counts as an
// unplug only after the device is found to be absent.
int UsbPrintDevice::fail(Slot slot, const std::string& doing, unsigned long error) {
    if (error == io::kErrorIoIncomplete) {  // the kernel still has the transfer's buffer
        calls_->abandon(slot);
        // Once marked, later writes, reads and status requests fail at the start, and
        // OpenDevices::share opens a new device instead of handing this one out again.
        markBroken();
        return failBroken();
    }
    // present() is asked only for a refusal, since the other unplug errors settle the matter by
    // themselves.
    if (isUnplugError(error) || (isRefusalError(error) && !calls_->present())) {
        markGone();
        return failUnplugged();
    }
    // Only a refused status request means that the feature is missing. The device stays unmarked,
    // so writes and reads can go on.
    if (isRefusalError(error) && slot == Slot::Control) {
        setLastError(TL_ERROR_NOT_SUPPORTED, "the USB printer " + label().name +
                                                 " refused to tell its port status (" +
                                                 windowsErrorText(error) +
                                                 "): its port status is unknown");
        return -1;
    }
    if (isRefusalError(error)) {
        setLastError(TL_ERROR_IO, doing + " the USB printer " + label().name +
                                      " failed: the printer refused the request (" +
                                      windowsErrorText(error) + "), though it is still attached");
        return -1;
    }
    setLastError(windowsErrorCode(error), doing + " the USB printer " + label().name +
                                              " failed: " + windowsErrorText(error));
    return -1;
}

int UsbPrintDevice::write(const char* data, int length) {
    if (gone()) return failUnplugged();
    if (broken()) return failBroken();
    std::lock_guard<std::mutex> lock(writeMutex_);
    int sent = 0;
    // The limit is on time without progress, not on the whole call: a long job to a slow printer
    // may take many times timeoutMs_ as long as bytes keep moving.
    Deadline deadline(timeoutMs_);  // restarted whenever bytes go
    while (sent < length) {
        const int chunk = std::min(length - sent, kWriteChunk);
        const Outcome o = run(Slot::Write, deadline, [&](unsigned long* done) {
            return calls_->write(data + sent, static_cast<unsigned long>(chunk), done);
        });
        // Never more than was handed over, whatever a cancelled transfer says.
        const int moved = static_cast<int>(std::min(o.done, static_cast<unsigned long>(chunk)));
        // Added before the error is looked at, so bytes that went before a failure are part of the
        // returned count and the caller does not send them again.
        sent += moved;
        if (o.error != 0) {
            // The -1 from fail is ignored on purpose: the reason is recorded, and the return below
            // still reports the bytes that went.
            fail(Slot::Write, "writing to", o.error);
            break;
        }
        // Progress outweighs a timeout: if 500 bytes of a chunk went before time ran out, the next
        // chunk starts 500 bytes further on with a full timeout.
        if (moved > 0) {
            deadline = Deadline(timeoutMs_);
            continue;
        }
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

// The caller holds readMutex_. What does not fit stays in block_ for the next read, and
// blockStart_ stays at or below block_.size(), which keeps the subtraction from wrapping.
int UsbPrintDevice::takeBuffered(char* buffer, int length) {
    const size_t n = std::min(block_.size() - blockStart_, static_cast<size_t>(length));
    std::memcpy(buffer, block_.data() + blockStart_, n);
    blockStart_ += n;
    return static_cast<int>(n);
}

int UsbPrintDevice::read(char* buffer, int length) {
    return readWithin(buffer, length, timeoutMs_);
}

// Returns the number of bytes, 0 when none arrived in time, or -1 with a reason. Leftovers of an
// earlier block are served first, without a transfer and without regard to the timeout.
int UsbPrintDevice::readWithin(char* buffer, int length, int timeoutMs) {
    if (gone()) return failUnplugged();
    if (broken()) return failBroken();
    std::lock_guard<std::mutex> lock(readMutex_);
    if (blockStart_ < block_.size()) return takeBuffered(buffer, length);
    Deadline deadline(timeoutMs);
    // The full size must be in place before the transfer starts, because up to kReadBlock bytes
    // are written through data().
    block_.resize(kReadBlock);
    blockStart_ = 0;
    for (;;) {
        const Outcome o = run(Slot::Read, deadline, [&](unsigned long* done) {
            return calls_->read(block_.data(), kReadBlock, done);
        });
        // Bytes that came with an error are still delivered, and the error itself is dropped. With
        // no bytes the block ends up empty, so a later read cannot return old contents.
        block_.resize(std::min(o.done, static_cast<unsigned long>(kReadBlock)));
        if (!block_.empty()) return takeBuffered(buffer, length);
        if (o.error != 0) return fail(Slot::Read, "reading from", o.error);
        // Nothing yet: a reply may be on its way until the deadline.
        if (o.timedOut || deadline.expired()) return 0;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kEmptyRetryPauseMs, deadline.remainingMs())));
        // The block was shrunk to nothing above and needs its full size again before the next
        // transfer writes to it.
        block_.resize(kReadBlock);
    }
}

int UsbPrintDevice::portStatus() {
    if (gone()) return failUnplugged();
    if (broken()) return failBroken();
    std::lock_guard<std::mutex> lock(controlMutex_);
    unsigned char reply[4] = {};
    const Outcome o = run(Slot::Control, Deadline(timeoutMs_), [&](unsigned long* done) {
        return calls_->control(kIoctlGetLptStatus, reply, sizeof reply, done);
    });
    if (o.error != 0) return fail(Slot::Control, "asking the port status of", o.error);
    // A timeout counts as a failure only when nothing came; if a byte arrived before the limit, it
    // is used as the answer.
    if (o.timedOut && o.done == 0) {
        setLastError(TL_ERROR_TIMED_OUT, "the USB printer " + label().name +
                                             " did not tell its port status within " +
                                             std::to_string(timeoutMs_) + " ms");
        return -1;
    }
    // Reached when the request ended in time and without an error but brought no byte, so reply[0]
    // would be just its initial 0.
    if (o.done < 1) {
        setLastError(TL_ERROR_IO, "the USB printer " + label().name +
                                      " gave an empty port status reply");
        return -1;
    }
    // Only the first byte is the status. It is 0..255, which keeps it apart from the -1 of a
    // failure.
    return reply[0];
}

// Opens path and wraps the result in a device, or returns null with the reason recorded. A
// timeoutMs of 0 or less becomes kDefaultIoTimeoutMs, both for the wait here and for the device's
// later transfers.
std::shared_ptr<UsbDevice> openUsbPrintDevice(UsbPrintOpener& opener, const std::string& path,
                                              int timeoutMs, const UsbLabel& label) {
    const std::string what = "the USB printer " + label.name;
    unsigned long error = 0;
    std::unique_ptr<UsbPrintCalls> calls;
    const Deadline deadline(timeoutMs > 0 ? timeoutMs : kDefaultIoTimeoutMs);
    for (;;) {
        calls = opener.open(path, &error);
        // Only a device that is not ready yet is worth another try; other errors end the loop at
        // once. The deadline is tested after the attempt, so at least one open is made.
        if (calls || error != kErrorNotReady || deadline.expired()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::min(UsbPrintDevice::kNotReadyPauseMs, deadline.remainingMs())));
    }
    if (!calls) {
        // The unplug errors are folded into one number so that a single case below covers them
        // all.
        if (isUnplugError(error)) error = kErrorFileNotFound;
        switch (error) {
        case kErrorSharingViolation:
        case kErrorAccessDenied:
        case kErrorBusy:
            setLastError(TL_ERROR_BUSY, what + " is in use by another program (the print "
                                               "spooler, printing a job?): " +
                                               windowsErrorText(error));
            break;
        case kErrorFileNotFound:
            setLastError(TL_ERROR_DISCONNECTED, what + " was unplugged");
            break;
        default:
            setLastError(TL_ERROR_IO, "cannot open " + what + " through " + path + ": " +
                                          windowsErrorText(error));
            break;
        }
        return nullptr;
    }
    // A failed allocation gives a null pointer here instead of an exception, which is why the
    // device is tested before it is returned.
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

// Returns the index in found of the first match, or -1 with a reason that lists what is attached
// instead. Both ids must be negative to accept any printer; otherwise both are compared exactly.
int chooseUsbPrintInterface(const std::vector<UsbPrintInterface>& found, int vendorId,
                            int productId, const std::string& serialNumber) {
    const bool anyIds = vendorId < 0 && productId < 0;
    std::vector<const UsbPrintInterface*> withIds;
    for (size_t i = 0; i < found.size(); ++i) {
        const UsbPrintInterface& f = found[i];
        if (!anyIds && (f.vendorId != vendorId || f.productId != productId)) continue;
        // Collected before the serial number is tested, so after the loop this holds the printers
        // that had the right ids but the wrong serial number. An empty serialNumber accepts the
        // first of them, so a non-empty list down there means that one was asked for.
        withIds.push_back(&f);
        if (serialNumber.empty() || sameSerialNumber(f.serialNumber, serialNumber)) return static_cast<int>(i);
    }
    const std::string ids = anyIds ? std::string() : usbIds(vendorId, productId);
    std::string message;
    if (withIds.empty()) {
        message = address::usbNotAttachedReason(ids, found.empty());
        if (!found.empty()) {
            std::string others;
            for (const UsbPrintInterface& f : found) {
                const std::string id = usbIds(f.vendorId, f.productId);
                // Printers with the same ids are listed once: two of 1234:5678 and one of
                // 1111:2222 give "1234:5678, 1111:2222".
                if (others.find(id) == std::string::npos)
                    others += (others.empty() ? "" : ", ") + id;
            }
            message += " (found: " + others + ")";
        }
    } else {
        std::vector<std::string> serials;
        for (const UsbPrintInterface* f : withIds) serials.push_back(f->serialNumber);
        message = address::usbSerialNotAttachedReason(ids, serialNumber, serials);
    }
    setLastError(TL_ERROR_NOT_FOUND, oneLine(message));
    return -1;
}

// The serial number appears only when the printer was chosen by one. The name shows it as found on
// the device, while the address is built from the spelling the caller gave.
UsbLabel usbPrintLabel(const UsbPrintInterface& chosen, const std::string& serialNumber) {
    UsbLabel label;
    label.name = usbIds(chosen.vendorId, chosen.productId);
    if (!serialNumber.empty()) label.name += " (serial number " + oneLine(chosen.serialNumber) + ")";
    label.address = usbAddress(chosen.vendorId, chosen.productId, serialNumber);
    return label;
}

}  // namespace tilloro::driver::usb

// ---- Naming a printer ----------------------------------------------------------

namespace tilloro::driver::usb {
namespace {

// The identity in a device instance id, "USB\VID_1234&PID_5678\SERIAL":
// the fields of an interface path, separated by '\' instead of '#'.
tilloro::UsbInterfaceIdentity identityOfInstance(std::string instanceId) {
    // Changes its own copy: "USB\VID_1234&PID_5678\A1" becomes "USB#VID_1234&PID_5678#A1#", where
    // the added '#' ends the last field.
    std::replace(instanceId.begin(), instanceId.end(), '\\', '#');
    return tilloro::parseUsbInterfacePath(instanceId + "#");
}

// Strips spaces only, not tabs. "  LP 2 " has its first other character at 2 and its last at 5, so
// 4 characters remain; text of nothing but spaces gives an empty string.
std::string trimmed(const std::string& text) {
    const size_t from = text.find_first_not_of(' ');
    if (from == std::string::npos) return std::string();
    return text.substr(from, text.find_last_not_of(' ') - from + 1);
}

}  // namespace

// The length in front counts its own two bytes: for "MFG:A;MDL:X1;", 13 characters, it is 15, and
// 15 - 2 gives the 13 to keep. A reply that starts with 0x20 or above is read as text from its
// first byte, and one shorter than its stated length is used as far as it goes.
Ieee1284Names parse1284Id(const std::string& reply) {
    std::string text = reply;
    // The class driver's reply starts with its length, big-endian: two
    // bytes that are no part of a key.
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) < 0x20)
        text = text.substr(2, (static_cast<unsigned char>(text[0]) << 8 |
                               static_cast<unsigned char>(text[1])) - 2);
    Ieee1284Names names;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find(';', from);
        // A last field without a closing ';' is still read.
        if (end == std::string::npos) end = text.size();
        const std::string field = text.substr(from, end - from);
        from = end + 1;
        const size_t colon = field.find(':');
        if (colon == std::string::npos) continue;
        std::string key = trimmed(field.substr(0, colon));
        for (char& c : key)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Only the first colon separates, so "MDL:A:B" gives the value "A:B".
        const std::string value = trimmed(field.substr(colon + 1));
        // The first non-empty value wins: "MFG:;MANUFACTURER:A" gives "A", because the empty one
        // leaves the name unset.
        if ((key == "MFG" || key == "MANUFACTURER") && names.manufacturer.empty())
            names.manufacturer = value;
        else if ((key == "MDL" || key == "MODEL") && names.model.empty())
            names.model = value;
    }
    return names;
}

// True when neither description that nameUsbPrintInterface prefers to the asked model is there, so
// only then can that model become the product name.
bool needs1284Id(const UsbPrintNode& node) {
    return node.childDescription.empty() && node.busReportedDescription.empty();
}

UsbPrintNamed nameUsbPrintInterface(const UsbPrintNode& node, const Ieee1284Names& asked) {
    UsbPrintNamed named;
    named.path = node.path;
    const tilloro::UsbInterfaceIdentity identity = tilloro::parseUsbInterfacePath(node.path);
    named.vendorId = identity.vendorId;
    named.productId = identity.productId;
    named.serialNumber = identity.serialNumber;
    // The path may be lower-cased (Wine's always is); the node's instance
    // id keeps the case the system gave the serial number.
    const tilloro::UsbInterfaceIdentity own = identityOfInstance(node.instanceId);
    // The instance id's spelling is taken only if it is the same serial number apart from case:
    // "ab1" in the path and "AB1" there give "AB1". Otherwise the path's own text stays.
    if (!named.serialNumber.empty() && sameSerialNumber(own.serialNumber, named.serialNumber))
        named.serialNumber = own.serialNumber;
    // One interface of a composite device: the serial number is the whole
    // device's, on the parent with the same ids.
    const tilloro::UsbInterfaceIdentity parent = identityOfInstance(node.parentInstanceId);
    // Each test guards against borrowing a wrong number: this must be one interface, and the
    // parent must be a whole device with the same ids. A hub as parent has other ids and so lends
    // nothing.
    if (named.serialNumber.empty() && identity.interfaceNumber >= 0 &&
        parent.interfaceNumber < 0 && parent.vendorId == identity.vendorId &&
        parent.productId == identity.productId)
        named.serialNumber = parent.serialNumber;

    auto first = [](std::initializer_list<const std::string*> texts) {
        for (const std::string* t : texts)
            if (!t->empty()) return *t;
        return std::string();
    };
    // The two orders differ: the printer's own answer comes third for the product, just ahead of
    // the node's description, but first for the manufacturer. If all the sources are empty, the
    // name stays empty.
    named.product = first({&node.childDescription, &node.busReportedDescription, &asked.model,
                           &node.nodeDescription});
    named.manufacturer =
        first({&asked.manufacturer, &node.childManufacturer, &node.nodeManufacturer});
    return named;
}

}  // namespace tilloro::driver::usb

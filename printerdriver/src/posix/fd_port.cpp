/*
 * Carries out the bounded writes and reads of one descriptor and, when the port has a name, turns
 * their failures into recorded reasons. On a device that completes later, a write returns while
 * its last transfer may still be running, so the size of that transfer is kept in inFlight_.
 * Closing has to begin with finish(), which waits for that transfer to end and reports what was
 * not taken. The destructor only closes the descriptor and waits for nothing.
 */
#include "fd_port.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/lp.h>
#endif

#include "last_error.h"
#include "posix_io.h"
#include "printer_description.h"

namespace tilloro::driver {
namespace {

// The count of a lost tail, as the reasons give it.
std::string lastBytes(int count) {
    return "the last " + std::to_string(count) + (count == 1 ? " byte" : " bytes") + " of the job";
}

// The IEEE 1284 status bits (port.h).
constexpr int kNotInError = 0x08;
constexpr int kSelected = 0x10;
constexpr int kPaperEmpty = 0x20;

}  // namespace

FdPort::~FdPort() { posixio::closeFd(fd_); }

// Keeps the size of the last transfer only, since the earlier ones have ended by then: 20000 bytes
// leave 3616, 8193 leave 1. Taking 1 off before the remainder and adding it back makes a full 8192
// stay 8192; a plain remainder would give 0, which waitForLastTransfer() reads as nothing in
// flight.
void FdPort::taken(void* self, int count) {
    // usblp sends a write in transfers of kUsblpTransfer bytes, waiting for
    // each but the last.
    static_cast<FdPort*>(self)->inFlight_.store((count - 1) % kUsblpTransfer + 1);
}

int FdPort::write(const char* data, int length) {
    io::Ending ending = io::Ending::Done;
    const bool later = completion_ == Completion::Later;
    // The callback goes along only for a device that completes later; otherwise inFlight_ stays 0
    // and finish() has nothing to wait for.
    const int sent = posixio::writeAll(fd_, data, length, timeoutMs_, &ending, pipeSignals_, calls_,
                                       later ? &FdPort::taken : nullptr, this);
    // A partly sent job records a reason too, while the count of bytes that did go is still
    // returned.
    if (sent < length && !naming_.what.empty()) {
        // Saved first, because building the texts below may change errno.
        const int error = errno;
        if (ending == io::Ending::TimedOut)
            setLastError(TL_ERROR_TIMED_OUT,
                         address::tookNoDataReason("the printer", timeoutMs_, naming_.address));
        else if (error == ENODEV || (error == EIO && terminal_))
            // A terminal whose adapter was unplugged (or whose other end
            // hung up) fails writes with EIO; a vanished device with ENODEV.
            setLastError(TL_ERROR_DISCONNECTED, "the " + naming_.what +
                                                    " is gone (unplugged, or its other end hung "
                                                    "up): " + systemErrorText(error));
        else if (error == ENOSPC)
            setLastError(TL_ERROR_IO, "the printer on the " + naming_.what + " is out of paper");
        else
            setLastError(codeForSystemError(error),
                         "writing to " + naming_.what + " failed: " + systemErrorText(error));
    }
    return sent;
}

int FdPort::read(char* buffer, int length) { return readWithin(buffer, length, timeoutMs_); }

int FdPort::readWithin(char* buffer, int length, int timeoutMs) {
    // Fails before any system call, so errno says nothing about this failure.
    if (!readable_) {
        if (!naming_.what.empty())
            setLastError(TL_ERROR_NOT_SUPPORTED,
                         naming_.what + " is open for writing only: nothing can be read from it");
        return -1;
    }
    io::Ending ending = io::Ending::Done;
    const int got = posixio::readSome(fd_, buffer, length, timeoutMs, &ending);
    // A result of 0, nothing arrived in time, is no failure and records no reason.
    if (got < 0 && !naming_.what.empty()) {
        const int error = errno;
        if (ending == io::Ending::Closed || error == ENODEV ||
            (error == EIO && terminal_))
            setLastError(TL_ERROR_DISCONNECTED, naming_.what + " hung up");
        else
            setLastError(codeForSystemError(error),
                         "reading from " + naming_.what + " failed: " + systemErrorText(error));
    }
    return got;
}

// Polls until the device can take data again, which shows that its last transfer has ended. Any
// other outcome is returned with the bytes still outstanding, and inFlight_ keeps its count, so a
// further call would wait again.
FdPort::LastTransfer FdPort::waitForLastTransfer() {
    LastTransfer t;
    t.notTaken = inFlight_.load();
    if (completion_ != Completion::Later || t.notTaken == 0) return LastTransfer{};
    // One deadline spans all rounds: a signal that interrupts the poll leads to another round with
    // the time that remains, not to a fresh timeout.
    Deadline deadline(timeoutMs_);
    for (;;) {
        const int events = calls_.poll(fd_, POLLOUT, deadline.remainingMs());
        if (events < 0 && errno == EINTR) continue;
        if (events < 0) {
            t.ending = LastTransfer::Failed;
            // Copied at once, so that later calls such as the status query cannot overwrite the
            // error that is reported.
            t.error = errno;
        } else if (events & (POLLHUP | POLLERR | POLLNVAL)) {
            // Tested before POLLOUT because poll can report both together, and writability does
            // not prove the transfer ended well once the device has hung up or failed.
            t.ending = LastTransfer::HungUp;
        } else if (events & POLLOUT) {
            // Cleared so that another finish() without a write in between succeeds at once.
            inFlight_.store(0);
            return LastTransfer{};
        } else {
            t.ending = LastTransfer::TimedOut;
        }
        return t;
    }
}

int FdPort::printerPortStatus() const {
#if defined(__linux__)
    int status = 0;
    // The mask keeps an answer within 0 to 255, so it can never be mistaken for the -1 of a device
    // that does not answer.
    if (calls_.ioctl(fd_, LPGETSTATUS, &status) == 0) return status & 0xFF;
#else
    // Leaves the errno of a device that does not know the request, so callers find a reason on
    // these systems as well.
    errno = ENOTTY;
#endif
    return -1;
}

std::string FdPort::lastTransferReason(const std::string& subject,
                                       const std::string& statusAddress, const LastTransfer& t,
                                       int status) const {
    const std::string lost = lastBytes(t.notTaken);
    switch (t.ending) {
    case LastTransfer::HungUp:
        // (The transfer may have ended just before: unknown, so not
        // reported as printed.)
        return subject + " was unplugged before it confirmed " + lost +
               ": they may not have printed";
    case LastTransfer::Failed:
        return "waiting for " + subject + " to take " + lost + " failed: " +
               systemErrorText(t.error);
    default: break;
    }
    // Used when the status is unknown (-1) or shows no trouble, as 0x18 does. Otherwise the first
    // match wins: 0x30 is paper out although selected, 0x00 is offline although the error bit also
    // signals trouble, and 0x10 is an error.
    std::string why = "is it out of paper, open or offline?";
    if (status >= 0 && (status & kPaperEmpty) != 0)
        why = "it reports that it is out of paper";
    else if (status >= 0 && (status & kSelected) == 0)
        why = "it reports that it is offline";
    else if (status >= 0 && (status & kNotInError) == 0)
        why = "it reports an error (cover open?)";
    std::string reason = subject + " did not take " + lost + " within " +
                         std::to_string(timeoutMs_) + " ms at the close: " + why;
    if (!statusAddress.empty()) reason += " (tilloro status " + statusAddress + ")";
    return reason;
}

// An unnamed port still returns -1 for a lost tail but records nothing, leaving the reason to the
// class above it.
int FdPort::finish() {
    const LastTransfer t = waitForLastTransfer();
    if (t.ending == LastTransfer::Done) return 0;
    if (!naming_.what.empty()) {
        const int code = t.ending == LastTransfer::HungUp   ? TL_ERROR_DISCONNECTED
                         : t.ending == LastTransfer::Failed ? codeForSystemError(t.error)
                                                            : TL_ERROR_TIMED_OUT;
        setLastError(code, lastTransferReason("the " + naming_.what, naming_.address, t,
                                             printerPortStatus()));
    }
    return -1;
}

}  // namespace tilloro::driver

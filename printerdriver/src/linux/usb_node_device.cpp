/*
 * Drives a USB printer through its kernel device node: opens and locks the node, then writes,
 * reads and asks for the port status over that one descriptor. System errors become a recorded
 * last error that names the printer. Writing and finishing share one mutex and reading has its
 * own, so a read need not wait for a long write. Once the device is found unplugged it is marked
 * gone, and later writes, reads and status requests fail before they reach the descriptor.
 */
#include "usb_node_device.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "last_error.h"
#include "posix_io.h"
#include "printer_description.h"

namespace tilloro::driver::usb {
namespace {

// Closes a descriptor (and so drops its lock) unless it was handed on.
using posixio::OwnedFd;

// The name of the group owning path, "" when it cannot be told (or is root,
// whom joining would not help).
std::string groupOf(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0 || info.st_gid == 0) return std::string();
    // Holds the strings that entry points to. A group record too large for it makes the lookup
    // fail, and the result is then "".
    std::vector<char> buffer(4096);
    group entry {};
    group* found = nullptr;
    // A group id without an entry is no error: the call returns 0 and leaves found null, so both
    // are checked.
    if (getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::string();
    }
    return found->gr_name;
}

// Worded to follow both "the user needs " and " or " in the permission message.
constexpr char kUdevRuleHint[] = "the TilloroEx udev rule (70-tilloroex.rules) installed";

}  // namespace

// Takes the error as a value, not from errno, so callers can pass one they chose: a failed lock
// comes in as EBUSY, and a libusb access failure as EACCES with the usbfs path.
void recordOpenFailure(const std::string& what, const char* path, int error) {
    const std::string where = std::string(path) + " (" + what + ")";
    switch (error) {
    case EACCES:
    case EPERM: {
        const std::string group = groupOf(path);
        setLastError(TL_ERROR_PERMISSION_DENIED,
                     "permission denied opening " + where + ": " +
                         (group.empty() ? "the user needs " + std::string(kUdevRuleHint)
                                        : address::permissionHint(group) + " or " + kUdevRuleHint));
        return;
    }
    case EBUSY:
    case EWOULDBLOCK:
        setLastError(TL_ERROR_BUSY, "the " + what + " (" + path + ") is in use by another program");
        return;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        setLastError(TL_ERROR_DISCONNECTED, "the " + what + " was unplugged (" + path + " is gone)");
        return;
    default:
        setLastError(codeForSystemError(error), "cannot open " + where + ": " + systemErrorText(error));
    }
}

std::shared_ptr<NodeDevice> NodeDevice::open(const char* path, int timeoutMs, const UsbLabel& label) {
    const std::string what = "USB printer " + label.name;
    OwnedFd fd(posixio::openDevice(path, O_RDWR));
    if (fd.get() < 0) {
        recordOpenFailure(what, path, errno);
        return nullptr;
    }
    if (!posixio::lockExclusive(fd.get())) {
        recordOpenFailure(what, path, EBUSY);
        return nullptr;
    }
    // The allocation may throw; the descriptor is the device's only once it
    // has been constructed.
    auto device = std::make_shared<NodeDevice>(fd.get(), timeoutMs, label);
    fd.release();
    return device;
}

// Turns the errno of a failed transfer into the recorded reason. 0 and EAGAIN mean a timeout only
// when writing; for a read they become a plain I/O failure, as "took nothing" would make no sense
// there.
int NodeDevice::failed(int error, bool writing) {
    const char* what = writing ? "a write failed" : "a read failed";
    if (!writing && (error == 0 || error == EAGAIN)) return failIo(what);
    switch (error) {
    case ENODEV:
        markGone();
        return failUnplugged();
    case ENOSPC:
        setLastError(TL_ERROR_IO, "the USB printer " + label().name + " is out of paper");
        return -1;
    case 0:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, since equal case labels would not build.
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
        return failTookNothing(timeoutMs());
    default:
        return failIo(std::string(what) + " (" + systemErrorText(error) + ")");
    }
}

int NodeDevice::write(const char* data, int length) {
    if (gone()) return failUnplugged();
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (gone()) return failUnplugged();  // found gone while this write waited its turn
    // Cleared so that a short write without a system error reaches failed() as 0, not as a stale
    // value.
    errno = 0;
    const int sent = FdPort::write(data, length);
    if (sent < length) {
        const int error = errno;
        failed(error, true);
    }
    // A short count is returned as it is, with the reason recorded: 600 of 1000 bytes sent gives
    // 600.
    return sent;
}

int NodeDevice::finish() {
    // Waits for a write in progress, so the wait below covers its data too.
    std::lock_guard<std::mutex> lock(writeMutex_);
    const LastTransfer t = waitForLastTransfer();
    const std::string subject = "the USB printer " + label().name;
    switch (t.ending) {
    case LastTransfer::Done: return 0;
    case LastTransfer::HungUp:
        markGone();
        setLastError(TL_ERROR_DISCONNECTED, lastTransferReason(subject, label().address, t, -1));
        return -1;
    case LastTransfer::Failed:
        setLastError(TL_ERROR_IO, lastTransferReason(subject, label().address, t, -1));
        return -1;
    case LastTransfer::TimedOut:
        setLastError(TL_ERROR_TIMED_OUT,
                     lastTransferReason(subject, label().address, t, printerPortStatus()));
        return -1;
    }
    return -1;
}

int NodeDevice::read(char* buffer, int length) { return readWithin(buffer, length, timeoutMs()); }

int NodeDevice::readWithin(char* buffer, int length, int timeoutMs) {
    if (gone()) return failUnplugged();
    std::lock_guard<std::mutex> lock(readMutex_);
    if (gone()) return failUnplugged();
    errno = 0;
    const int got = posixio::readSome(fd(), buffer, length, timeoutMs);
    if (got < 0) return failed(errno, false);
    return got;
}

// Takes neither mutex, so the status can be asked for while a write is blocked.
int NodeDevice::portStatus() {
    if (gone()) return failUnplugged();
    const int status = printerPortStatus();
    if (status >= 0) return status;
    const int error = errno;
    switch (error) {
    case ENODEV:
        markGone();
        return failUnplugged();
    case ENOTTY:
    case EINVAL:
        setLastError(TL_ERROR_NOT_SUPPORTED, "the USB printer " + label().name +
                                                 " does not report a port status (its device "
                                                 "node does not take the status request)");
        return -1;
    default:  // EIO: the printer did not answer the class request
        return failIo("the port status request failed (" + systemErrorText(error) + ")");
    }
}

}  // namespace tilloro::driver::usb

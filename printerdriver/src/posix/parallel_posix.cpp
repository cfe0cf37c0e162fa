// The parallel back end on POSIX: any printer device node (/dev/usb/lp0,
// /dev/lp0, ...) or a FIFO that a spooler or a test reads from.
//
// On Linux the port status comes from the printer nodes' LPGETSTATUS
// ioctl: the parallel port driver (lp) answers with the port's status
// register, the USB printer driver (usblp) with the printer class request
// GET_PORT_STATUS. Both use the IEEE 1284 bits (LP_PERRORP 0x08 not in
// error, LP_PSELECD 0x10 selected, LP_POUTPA 0x20 paper empty), as
// Port::portStatus does. Anything else (a FIFO, a terminal) does not take
// the request.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/lp.h>
#include <sys/sysmacros.h>
#endif

#include <new>
#include <string>
#include <utility>

#include "backends.h"
#include "device_list.h"
#include "fd_port.h"
#include "last_error.h"
#include "posix_io.h"
#include "utf8.h"

namespace tilloro::driver {
namespace {

constexpr const char* kMissingPrinterHint =
    "is the printer plugged in and switched on? (tilloro list shows the ports)";

// The kinds of character device a parallel address may name on Linux, by
// their major numbers.
enum class Node { Other, Lp, Usblp, Ppdev };

Node nodeKind(const struct stat& st) {
#if defined(__linux__)
    if (!S_ISCHR(st.st_mode)) return Node::Other;
    switch (major(st.st_rdev)) {
    case 6: return Node::Lp;       // LP_MAJOR: /dev/lpN
    case 180: return Node::Usblp;  // USB_MAJOR, printer minors: /dev/usb/lpN
    case 99: return Node::Ppdev;   // PP_MAJOR: /dev/parportN
    default: return Node::Other;
    }
#else
    (void)st;
    return Node::Other;
#endif
}

// A descriptor port that also reports the printer's port status.
class ParallelPort final : public FdPort {
public:
    ParallelPort(int fd, bool readable, int timeoutMs, Naming naming, Completion completion)
        : FdPort(fd, readable, timeoutMs, naming, completion), what_(std::move(naming.what)) {}

    int portStatus() override {
        const int status = printerPortStatus();
        if (status >= 0) return status;
        const int error = errno;
        switch (error) {
        case ENOTTY:
        case EINVAL:
            setLastError(TL_ERROR_NOT_SUPPORTED,
                         "the " + what_ + " does not report a port status (it is not a printer "
                                          "port's device node)");
            break;
        case ENODEV:
        case ENXIO:
            setLastError(TL_ERROR_DISCONNECTED, "the printer on the " + what_ + " is gone");
            break;
        default:
            setLastError(codeForSystemError(error), "cannot read the port status of the " +
                                                        what_ + ": " + systemErrorText(error));
            break;
        }
        return -1;
    }

private:
    const std::string what_;
};

}  // namespace

PortPtr openParallel(const char* device, int timeoutMs) {
    const std::string what = "parallel port " + std::string(device);
    if (timeoutMs < 0) {
        setLastError(TL_ERROR_BAD_ARGUMENT, what + ": a negative timeout");
        return nullptr;
    }
    struct stat st;
    if (stat(device, &st) != 0) {
        posixio::setOpenError(what, device, errno, kMissingPrinterHint);
        return nullptr;
    }
    const bool fifo = S_ISFIFO(st.st_mode);
    if (!fifo && !S_ISCHR(st.st_mode)) {  // directory, regular file, ...
        setLastError(TL_ERROR_BAD_ARGUMENT,
                     what + " is not a printer: neither a device node nor a FIFO");
        return nullptr;
    }
    const Node node = nodeKind(st);
    if (node == Node::Ppdev) {
        // ppdev gives the port's raw lines to a program that drives the
        // IEEE 1284 handshake itself; the kernel's printer driver lp does
        // that, on the port's /dev/lpN.
        setLastError(TL_ERROR_NOT_SUPPORTED,
                     what + " is a raw parallel port (ppdev), which this library does not "
                            "drive: open the printer's node /dev/lpN instead (the kernel module "
                            "lp makes it: modprobe lp)");
        return nullptr;
    }

    // A FIFO is opened for writing only: reading it would take back our own
    // bytes. Opening fails unless a reader has it open. A device is opened
    // for reading too (printer status) where it allows that.
    bool readable = !fifo;
    int fd = fifo ? -1 : posixio::openDevice(device, O_RDWR);
    if (fd < 0) {
        readable = false;
        fd = posixio::openDevice(device, O_WRONLY);
    }
    posixio::OwnedFd owned(fd);
    if (fd < 0) {
        const int error = errno;
        if (fifo && error == ENXIO)
            setLastError(TL_ERROR_NOT_FOUND, what + ": no program is reading from this FIFO");
        else
            posixio::setOpenError(what, device, error, kMissingPrinterHint);
        return nullptr;
    }
    struct stat opened;
    const bool sameKind =
        fstat(fd, &opened) == 0 && (opened.st_mode & S_IFMT) == (st.st_mode & S_IFMT);
    if (!sameKind) {
        setLastError(TL_ERROR_IO, what + " was replaced while it was being opened");
        return nullptr;
    }
    if (!posixio::lockExclusive(fd)) {
        posixio::setInUseError(what);
        return nullptr;
    }
#if defined(__linux__)
    // Without LPABORT, lp retries a printer out of paper or offline for
    // LP_TIMEOUT_POLLED (10 s) before failing a write; with it the write
    // fails at once (ENOSPC: out of paper).
    if (node == Node::Lp) ioctl(fd, LPABORT, 1);
#endif
    FdPort::Naming naming{what, parallelAddress(device)};
    // usblp counts a transfer as written when it starts it (fd_port.h).
    const Completion completion = node == Node::Usblp ? Completion::Later : Completion::InWrite;
    PortPtr port(new (std::nothrow) ParallelPort(
        fd, readable, timeoutMs > 0 ? timeoutMs : kDefaultIoTimeoutMs, std::move(naming),
        completion));
    if (!port) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory opening " + what);
        return nullptr;
    }
    owned.release();  // the port has it now
    return port;
}

PortPtr openParallel(const wchar_t* device) {
    std::string path;
    if (!appendUtf8(device, path)) {
        setLastError(TL_ERROR_BAD_ARGUMENT, "the parallel port's name is not valid text");
        return nullptr;
    }
    return openParallel(path.c_str(), 0);
}

}  // namespace tilloro::driver

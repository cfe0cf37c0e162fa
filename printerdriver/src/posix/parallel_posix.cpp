// The parallel back end on POSIX: any printer device node (/dev/usb/lp0,
// /dev/lp0, ...) or a FIFO that a spooler or a test reads from.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include "backends.h"
#include "fd_port.h"
#include "last_error.h"
#include "posix_io.h"
#include "utf8.h"

namespace tilloro::driver {
namespace {

constexpr const char* kMissingPrinterHint =
    "is the printer plugged in and switched on? (tilloro list shows the ports)";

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
    FdPort::Naming naming{what, "lpt:" + std::string(device)};
    PortPtr port(new (std::nothrow) FdPort(fd, readable, timeoutMs > 0 ? timeoutMs : kDefaultIoTimeoutMs,
                                           std::move(naming)));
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

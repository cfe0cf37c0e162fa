// The parallel back end on POSIX: any printer device node (/dev/usb/lp0,
// /dev/lp0, ...) or a FIFO that a spooler or a test reads from.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include "backends.h"
#include "fd_port.h"
#include "posix_io.h"
#include "utf8.h"

namespace tilloro::driver {

PortPtr openParallel(const char* device) {
    struct stat st;
    if (stat(device, &st) != 0) return nullptr;
    const bool fifo = S_ISFIFO(st.st_mode);
    if (!fifo && !S_ISCHR(st.st_mode)) return nullptr;  // directory, regular file, ...

    // A FIFO is opened for writing only: reading it would take back our own
    // bytes. Opening fails unless a reader has it open. A device is opened
    // for reading too (printer status) where it allows that.
    bool readable = !fifo;
    int fd = fifo ? -1 : posixio::openDevice(device, O_RDWR);
    if (fd < 0) {
        readable = false;
        fd = posixio::openDevice(device, O_WRONLY);
    }
    if (fd < 0) return nullptr;
    struct stat opened;
    bool sameKind = fstat(fd, &opened) == 0 && (opened.st_mode & S_IFMT) == (st.st_mode & S_IFMT);
    if (!sameKind || !posixio::lockExclusive(fd)) {  // replaced meanwhile, or in use
        posixio::closeFd(fd);
        return nullptr;
    }
    PortPtr port(new (std::nothrow) FdPort(fd, readable));
    if (!port) posixio::closeFd(fd);
    return port;
}

PortPtr openParallel(const wchar_t* device) {
    std::string path;
    if (!appendUtf8(device, path)) return nullptr;
    return openParallel(path.c_str());
}

}  // namespace tilloro::driver

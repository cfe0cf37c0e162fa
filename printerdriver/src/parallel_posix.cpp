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

namespace tilloro::driver {
namespace {

// Wide text (UTF-32 here) to UTF-8; false for a value that is no character.
bool toUtf8(const wchar_t* text, std::string& out) {
    for (; *text; ++text) {
        auto c = static_cast<unsigned long>(*text);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

}  // namespace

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
    if (!toUtf8(device, path)) return nullptr;
    return openParallel(path.c_str());
}

}  // namespace tilloro::driver

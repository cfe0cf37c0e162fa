#include "fd_port.h"

#include "posix_io.h"

namespace tilloro::driver {

FdPort::~FdPort() { posixio::closeFd(fd_); }

int FdPort::write(const char* data, int length) {
    return posixio::writeAll(fd_, data, length, timeoutMs_);
}

int FdPort::read(char* buffer, int length) {
    if (!readable_) return -1;
    return posixio::readSome(fd_, buffer, length, timeoutMs_);
}

}  // namespace tilloro::driver

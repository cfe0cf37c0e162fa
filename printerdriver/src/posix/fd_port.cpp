#include "fd_port.h"

#include <errno.h>

#include "last_error.h"
#include "posix_io.h"
#include "printer_description.h"

namespace tilloro::driver {

FdPort::~FdPort() { posixio::closeFd(fd_); }

int FdPort::write(const char* data, int length) {
    io::Ending ending = io::Ending::Done;
    const int sent = posixio::writeAll(fd_, data, length, timeoutMs_, &ending, pipeSignals_);
    if (sent < length && !naming_.what.empty()) {
        const int error = errno;
        if (ending == io::Ending::TimedOut)
            setLastError(TL_ERROR_TIMED_OUT,
                         address::tookNoDataReason("the printer", timeoutMs_, naming_.address));
        else
            setLastError(codeForSystemError(error),
                         "writing to " + naming_.what + " failed: " + systemErrorText(error));
    }
    return sent;
}

int FdPort::read(char* buffer, int length) { return readWithin(buffer, length, timeoutMs_); }

int FdPort::readWithin(char* buffer, int length, int timeoutMs) {
    if (!readable_) {
        if (!naming_.what.empty())
            setLastError(TL_ERROR_NOT_SUPPORTED,
                         naming_.what + " is open for writing only: nothing can be read from it");
        return -1;
    }
    io::Ending ending = io::Ending::Done;
    const int got = posixio::readSome(fd_, buffer, length, timeoutMs, &ending);
    if (got < 0 && !naming_.what.empty()) {
        const int error = errno;
        if (ending == io::Ending::Closed)
            setLastError(TL_ERROR_DISCONNECTED, naming_.what + " hung up");
        else
            setLastError(codeForSystemError(error),
                         "reading from " + naming_.what + " failed: " + systemErrorText(error));
    }
    return got;
}

}  // namespace tilloro::driver

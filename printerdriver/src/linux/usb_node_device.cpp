#include "usb_node_device.h"

#include <errno.h>
#include <fcntl.h>

#include "posix_io.h"

namespace tilloro::driver::usb {
namespace {

// Closes a descriptor (and so drops its lock) unless it was handed on.
class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { posixio::closeFd(fd_); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

std::shared_ptr<NodeDevice> NodeDevice::open(const char* path, int timeoutMs) {
    OwnedFd fd(posixio::openDevice(path, O_RDWR));
    if (fd.get() < 0 || !posixio::lockExclusive(fd.get())) return nullptr;
    // The allocation may throw; the descriptor is the device's only once it
    // has been constructed.
    auto device = std::make_shared<NodeDevice>(fd.get(), timeoutMs);
    fd.release();
    return device;
}

int NodeDevice::write(const char* data, int length) {
    if (gone()) return -1;
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (gone()) return -1;  // found gone while this write waited its turn
    const int sent = FdPort::write(data, length);
    if (sent < length && errno == ENODEV) markGone();
    return sent;
}

int NodeDevice::read(char* buffer, int length) {
    if (gone()) return -1;
    std::lock_guard<std::mutex> lock(readMutex_);
    if (gone()) return -1;
    const int got = FdPort::read(buffer, length);
    if (got < 0 && errno == ENODEV) markGone();
    return got;
}

}  // namespace tilloro::driver::usb

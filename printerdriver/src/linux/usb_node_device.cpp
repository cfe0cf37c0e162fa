#include "usb_node_device.h"

#include <errno.h>
#include <fcntl.h>

#include "posix_io.h"

namespace tilloro::driver::usb {

std::shared_ptr<NodeDevice> NodeDevice::open(const char* path, int timeoutMs) {
    const int fd = posixio::openDevice(path, O_RDWR);
    if (fd < 0) return nullptr;
    if (!posixio::lockExclusive(fd)) {
        posixio::closeFd(fd);
        return nullptr;
    }
    return std::make_shared<NodeDevice>(fd, timeoutMs);
}

int NodeDevice::write(const char* data, int length) {
    if (gone()) return -1;
    const int sent = FdPort::write(data, length);
    if (sent < length && errno == ENODEV) markGone();
    return sent;
}

int NodeDevice::read(char* buffer, int length) {
    if (gone()) return -1;
    const int got = FdPort::read(buffer, length);
    if (got < 0 && errno == ENODEV) markGone();
    return got;
}

}  // namespace tilloro::driver::usb

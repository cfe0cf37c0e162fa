// The serial back end on POSIX: a terminal device (/dev/ttyS0,
// /dev/ttyUSB0, ...) in raw mode, 8 data bits, no parity, 1 stop bit.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>

#include <new>

#include "backends.h"
#include "deadline.h"
#include "fd_port.h"
#include "posix_io.h"

namespace tilloro::driver {
namespace {

// The termios speed for a rate in bits per second, or B0 if the platform
// has no such rate.
speed_t speedFor(int baudRate) {
    struct Rate {
        int bps;
        speed_t speed;
    };
    static const Rate rates[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
        {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400},
        {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
        {57600, B57600},
#endif
#ifdef B115200
        {115200, B115200},
#endif
#ifdef B230400
        {230400, B230400},
#endif
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B500000
        {500000, B500000},
#endif
#ifdef B576000
        {576000, B576000},
#endif
#ifdef B921600
        {921600, B921600},
#endif
#ifdef B1000000
        {1000000, B1000000},
#endif
#ifdef B1152000
        {1152000, B1152000},
#endif
#ifdef B1500000
        {1500000, B1500000},
#endif
#ifdef B2000000
        {2000000, B2000000},
#endif
#ifdef B2500000
        {2500000, B2500000},
#endif
#ifdef B3000000
        {3000000, B3000000},
#endif
#ifdef B3500000
        {3500000, B3500000},
#endif
#ifdef B4000000
        {4000000, B4000000},
#endif
    };
    for (const Rate& rate : rates)
        if (rate.bps == baudRate) return rate.speed;
    return B0;
}

// Raw 8N1 at speed, no flow control; the waiting is done by poll. Returns
// false if the device refuses.
bool configureLine(int fd, speed_t speed) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;  // not a terminal
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // VMIN 1: on the non-blocking descriptor a read with no input fails
    // with EAGAIN (VMIN 0 would return 0, which reads as a hang-up).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    // tcsetattr succeeds if any change was made: check that the speed took.
    termios applied{};
    return tcgetattr(fd, &applied) == 0 && cfgetospeed(&applied) == speed &&
           cfgetispeed(&applied) == speed;
}

class SerialPort final : public FdPort {
public:
    explicit SerialPort(int fd) : FdPort(fd, true) {}

    // Give the line a bounded time to send what is queued; whatever is
    // still queued after that is discarded, so that closing never blocks
    // for the kernel's own (much longer) closing wait.
    ~SerialPort() override {
        Deadline deadline(timeoutMs());
        int queued = 0;
        while (ioctl(fd(), TIOCOUTQ, &queued) == 0 && queued > 0 && !deadline.expired()) {
            const timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        if (queued > 0) tcflush(fd(), TCOFLUSH);
        ioctl(fd(), TIOCNXCL);
    }
};

}  // namespace

PortPtr openSerial(const char* device, int baudRate) {
    speed_t speed = speedFor(baudRate);
    if (speed == B0) return nullptr;
    int fd = posixio::openDevice(device, O_RDWR);
    if (fd < 0) return nullptr;
    // Exclusive as far as it can be: flock keeps out every other open that
    // takes the lock (root included); TIOCEXCL keeps out later opens by
    // programs that do not lock, unless they run as root. A program that
    // had the port open before us, unlocked, is not kept out.
    if (!posixio::lockExclusive(fd)) {  // someone else has the port
        posixio::closeFd(fd);
        return nullptr;
    }
    PortPtr port;
    if (ioctl(fd, TIOCEXCL) == 0 && configureLine(fd, speed))
        port.reset(new (std::nothrow) SerialPort(fd));
    if (!port) {
        ioctl(fd, TIOCNXCL);
        posixio::closeFd(fd);
    }
    return port;
}

}  // namespace tilloro::driver

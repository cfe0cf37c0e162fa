// The serial back end on POSIX: a terminal device (/dev/ttyS0,
// /dev/ttyUSB0, ...) in raw mode with the line settings asked for (8 data
// bits, no parity, 1 stop bit and no flow control unless told otherwise).
//
// The close (finish) gives the line the I/O timeout to send what the
// driver still holds, and reports what did not go, with its count. Before
// the descriptor is closed, flow control is switched off and the output
// queue discarded, so that the kernel's closing wait (up to 30 s on a line
// held back by RTS/CTS or XOFF) cannot hold the program. DTR and RTS stay
// up at the close (no HUPCL) unless the settings ask for a hang-up: many
// receipt printers reset when DSR drops.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>

#include <new>
#include <string>

#include "backends.h"
#include "deadline.h"
#include "device_list.h"
#include "fd_port.h"
#include "last_error.h"
#include "posix_io.h"
#include "serial_port.h"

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

#ifdef CRTSCTS
constexpr tcflag_t kHardwareFlow = CRTSCTS;
#else
constexpr tcflag_t kHardwareFlow = 0;
#endif

// The settings as termios flags, checked once before the device is opened.
struct Line {
    speed_t speed = B0;
    tcflag_t controlFlags = CS8;  // CSIZE, PARENB, PARODD, CSTOPB, CRTSCTS
    tcflag_t inputFlags = 0;      // IXON, IXOFF
    bool hangUpOnClose = false;   // HUPCL
};

// The line for settings, or false with the reason recorded.
bool lineFor(const SerialSettings& s, const std::string& what, Line& line) {
    auto refuse = [&](int code, const std::string& text) {
        setLastError(code, what + ": " + text);
        return false;
    };
    line.speed = speedFor(s.baudRate);
    if (line.speed == B0)
        return refuse(TL_ERROR_BAD_ARGUMENT,
                      "no such baud rate " + std::to_string(s.baudRate) + " on this system");
    switch (s.dataBits) {
    case 0:
    case 8: line.controlFlags = CS8; break;
    case 7: line.controlFlags = CS7; break;
    default:
        return refuse(TL_ERROR_BAD_ARGUMENT,
                      std::to_string(s.dataBits) + " data bits asked for (7 or 8 are possible)");
    }
    switch (s.parity) {
    case 0:
    case 'N': break;
    case 'E': line.controlFlags |= PARENB; break;
    case 'O': line.controlFlags |= PARENB | PARODD; break;
    default: return refuse(TL_ERROR_BAD_ARGUMENT, "unknown parity (none, even or odd)");
    }
    switch (s.stopBits) {
    case 0:
    case 1: break;
    case 2: line.controlFlags |= CSTOPB; break;
    default:
        return refuse(TL_ERROR_BAD_ARGUMENT,
                      std::to_string(s.stopBits) + " stop bits asked for (1 or 2 are possible)");
    }
    switch (s.flowControl) {
    case 0:
    case 'N': break;
    case 'R':
        if (kHardwareFlow == 0)
            return refuse(TL_ERROR_NOT_SUPPORTED, "RTS/CTS flow control is not available on this system");
        line.controlFlags |= kHardwareFlow;
        break;
    case 'X': line.inputFlags |= IXON | IXOFF; break;
    case 'D':
        // termios has RTS/CTS and XON/XOFF only; no Linux serial driver
        // offers DTR/DSR flow control through it.
        return refuse(TL_ERROR_NOT_SUPPORTED,
                      "DTR/DSR flow control is not available on this system: set the printer to "
                      "RTS/CTS (flow=rtscts) or XON/XOFF (flow=xonxoff), or use a cable that "
                      "wires the printer's DTR to the computer's CTS and use flow=rtscts");
    default: return refuse(TL_ERROR_BAD_ARGUMENT, "unknown flow control (none, rtscts, dtrdsr or xonxoff)");
    }
    if (s.timeoutMs < 0) return refuse(TL_ERROR_BAD_ARGUMENT, "a negative timeout");
    line.hangUpOnClose = s.hangUpOnClose;
    return true;
}

constexpr tcflag_t kLineControlFlags = CSIZE | PARENB | PARODD | CSTOPB | kHardwareFlow;
constexpr tcflag_t kLineInputFlags = IXON | IXOFF | IXANY;

// Raw mode with line; the waiting is done by poll. Returns false with the
// reason recorded if the device refuses any of it.
bool configureLine(int fd, const Line& line, const std::string& what) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        const int error = errno;
        setLastError(error == ENOTTY ? TL_ERROR_BAD_ARGUMENT : codeForSystemError(error),
                     what + " is not a serial port (" + systemErrorText(error) + ")");
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~kLineControlFlags;
    tio.c_cflag |= line.controlFlags | CREAD | CLOCAL;
    // cfmakeraw leaves HUPCL as it was (on, for a fresh port): each close
    // would drop DTR and RTS.
    if (line.hangUpOnClose)
        tio.c_cflag |= HUPCL;
    else
        tio.c_cflag &= ~HUPCL;
    tio.c_iflag &= ~kLineInputFlags;
    tio.c_iflag |= line.inputFlags;
    // VMIN 1: on the non-blocking descriptor a read with no input fails
    // with EAGAIN (VMIN 0 would return 0, which reads as a hang-up).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, line.speed) != 0 || cfsetospeed(&tio, line.speed) != 0 ||
        tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int error = errno;
        setLastError(TL_ERROR_NOT_SUPPORTED,
                     what + " refused the line settings: " + systemErrorText(error));
        return false;
    }
    // tcsetattr succeeds if any change was made: check that all of it took.
    termios applied{};
    if (tcgetattr(fd, &applied) != 0) return false;
    if (cfgetospeed(&applied) != line.speed || cfgetispeed(&applied) != line.speed) {
        setLastError(TL_ERROR_NOT_SUPPORTED, what + " cannot run at the baud rate asked for");
        return false;
    }
    const tcflag_t controlDiffers = (applied.c_cflag & kLineControlFlags) ^ line.controlFlags;
    const bool inputDiffers = (applied.c_iflag & kLineInputFlags) != line.inputFlags;
    if (controlDiffers != 0 || inputDiffers) {
        std::string refused;
        auto add = [&refused](const char* setting) {
            refused += refused.empty() ? setting : std::string(", ") + setting;
        };
        if (controlDiffers & CSIZE) add((line.controlFlags & CSIZE) == CS7 ? "7 data bits" : "8 data bits");
        if (controlDiffers & (PARENB | PARODD))
            add(!(line.controlFlags & PARENB) ? "no parity"
                : (line.controlFlags & PARODD) ? "odd parity" : "even parity");
        if (controlDiffers & CSTOPB) add((line.controlFlags & CSTOPB) ? "2 stop bits" : "1 stop bit");
        if ((controlDiffers & kHardwareFlow) || inputDiffers) add("the flow control asked for");
        setLastError(TL_ERROR_NOT_SUPPORTED, what + " does not take " + refused);
        return false;
    }
    return true;
}

class SerialPort final : public FdPort {
public:
    SerialPort(int fd, int timeoutMs, Naming naming, posixio::DeviceCalls& calls)
        : FdPort(fd, true, timeoutMs, naming, Completion::InWrite, calls),
          what_(std::move(naming.what)) {}

    // The close: what the line did not send (see drain) is discarded and
    // reported.
    int finish() override {
        const int left = drain();
        if (left <= 0) return 0;
        setLastError(TL_ERROR_TIMED_OUT,
                     "the " + what_ + " did not send the last " + std::to_string(left) +
                         (left == 1 ? " byte" : " bytes") + " of the job within " +
                         std::to_string(timeoutMs()) +
                         " ms at the close: the printer held them back (flow control): is it "
                         "out of paper, open or offline?");
        return -1;
    }

    // Without finish() (a program's exit) the line gets the same bounded
    // time, unreported.
    ~SerialPort() override {
        if (!drained_) drain();
        // The kernel's closing wait (closing_wait, 30 s by default) waits
        // for the line to send what is queued; with flow control off (and
        // what did not go discarded by drain) nothing can hold it. (No
        // flush here: on a pseudo-terminal it would discard what the other
        // side has not read yet.)
        termios tio{};
        if (tcgetattr(fd(), &tio) == 0) {
            tio.c_cflag &= ~kHardwareFlow;
            tio.c_iflag &= ~(IXON | IXOFF | IXANY);
            tcsetattr(fd(), TCSANOW, &tio);
        }
        ioctl(fd(), TIOCNXCL);
    }

private:
    // Waits for the line to send what the driver holds, while it keeps
    // sending: the timeout starts again whenever the queue has shrunk (a
    // long receipt at 9600 baud takes many seconds). Discards what is left
    // after a timeout without progress and returns its count (0: all went,
    // or the driver cannot tell).
    int drain() {
        drained_ = true;
        Deadline deadline(timeoutMs());
        int queued = 0;
        int before = -1;
        while (calls().ioctl(fd(), TIOCOUTQ, &queued) == 0 && queued > 0) {
            if (before >= 0 && queued < before) deadline = Deadline(timeoutMs());
            before = queued;
            if (deadline.expired()) break;
            const timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        if (queued > 0) tcflush(fd(), TCOFLUSH);
        return queued;
    }

    const std::string what_;
    bool drained_ = false;
};

}  // namespace

PortPtr openSerial(const char* device, const SerialSettings& settings) {
    return openSerial(device, settings, posixio::systemCalls());
}

PortPtr openSerial(const char* device, const SerialSettings& settings, posixio::DeviceCalls& calls) {
    const std::string what = "serial port " + std::string(device);
    Line line;
    if (!lineFor(settings, what, line)) return nullptr;
    posixio::OwnedFd owned(posixio::openDevice(device, O_RDWR));
    const int fd = owned.get();
    if (fd < 0) {
        posixio::setOpenError(what, device, errno,
                              "is the adapter plugged in? (tilloro list shows the ports)");
        return nullptr;
    }
    // Exclusive as far as it can be: flock keeps out every other open that
    // takes the lock (root included); TIOCEXCL keeps out later opens by
    // programs that do not lock, unless they run as root. A program that
    // had the port open before us, unlocked, is not kept out.
    if (!posixio::lockExclusive(fd)) {  // someone else has the port
        posixio::setInUseError(what);
        return nullptr;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        setLastError(error == ENOTTY ? TL_ERROR_BAD_ARGUMENT : codeForSystemError(error),
                     what + " is not a serial port (" + systemErrorText(error) + ")");
        return nullptr;
    }
    posixio::OwnedFd exclusive(owned.release(), [](int held) { ioctl(held, TIOCNXCL); });
    if (!configureLine(fd, line, what)) return nullptr;
    // The address "tilloro status" takes for this port (its line settings
    // aside, which a status query does not need to be told again).
    FdPort::Naming naming{what, serialAddress(device, settings.baudRate)};
    const int timeoutMs = settings.timeoutMs > 0 ? settings.timeoutMs : kDefaultIoTimeoutMs;
    PortPtr port(new (std::nothrow) SerialPort(fd, timeoutMs, std::move(naming), calls));
    if (!port) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory opening " + what);
        return nullptr;
    }
    exclusive.release();  // the port has it now
    return port;
}

}  // namespace tilloro::driver

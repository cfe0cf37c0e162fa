// The close of the device ports, against device calls scripted as the
// kernel's drivers behave (posix_io.h's seam):
//   - usblp on a non-blocking node takes a write as one transfer of up to
//     8 KB, counts it as written and returns at once; the printer takes it
//     later, or never (out of paper), and closing the node kills it;
//   - a serial driver under RTS/CTS hold-off keeps what it was given in its
//     output queue (TIOCOUTQ), which does not drain.
// The close must report what never went, with its count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "last_error.h"
#include "serial_port.h"
#if defined(TLX_WITH_USB_NODES)
#include "usb_node_device.h"
#endif

namespace {

using namespace tilloro::driver;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using ::testing::AllOf;
using ::testing::HasSubstr;

std::string receipt(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

#if defined(TLX_WITH_USB_NODES)

// usblp's non-blocking write, poll and LPGETSTATUS. The printer takes a
// transfer takeMs after it started, while it has paper for it; the one it
// has no paper for never ends. Unplugged, writes fail with ENODEV and poll
// reports POLLHUP.
class Usblp : public posixio::DeviceCalls {
public:
    Usblp(milliseconds take, size_t paper) : take_(take), paper_(paper) {}

    ssize_t write(int, const char* data, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (unplugged(Clock::now())) return fail(ENODEV);
        if (!settle(Clock::now())) return fail(EAGAIN);  // the last transfer has not ended
        const size_t n = std::min<size_t>(length, 8192);
        const bool fits = printed_.size() + n <= paper_;
        inFlight_ = Transfer{std::string(data, n), Clock::now() + take_, fits};
        return static_cast<ssize_t>(n);
    }

    int poll(int, short events, int timeoutMs) override {
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        for (;;) {
            auto wake = deadline;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto now = Clock::now();
                if (unplugged(now)) return POLLHUP;
                if (settle(now)) return events & POLLOUT;
                if (inFlight_->ends) wake = std::min(wake, inFlight_->endsAt);
                if (unplugAt_) wake = std::min(wake, *unplugAt_);
                if (now >= deadline) return 0;
            }
            std::this_thread::sleep_until(wake);
        }
    }

    int ioctl(int, unsigned long request, void* arg) override {
        if (request != LPGETSTATUS) return fail(ENOTTY);
        std::lock_guard<std::mutex> lock(mutex_);
        const bool noPaper = inFlight_ && !inFlight_->ends;
        *static_cast<int*>(arg) = noPaper ? LP_POUTPA | LP_PSELECD : LP_PSELECD | LP_PERRORP;
        return 0;
    }

    void unplugIn(milliseconds after) {
        std::lock_guard<std::mutex> lock(mutex_);
        unplugAt_ = Clock::now() + after;
    }

    // What the printer has taken; a transfer in flight is lost when the
    // node closes.
    std::string printed() {
        std::lock_guard<std::mutex> lock(mutex_);
        settle(Clock::now());
        return printed_;
    }

private:
    struct Transfer {
        std::string bytes;
        Clock::time_point endsAt;
        bool ends;
    };

    static int fail(int error) {
        errno = error;
        return -1;
    }
    bool unplugged(Clock::time_point now) const { return unplugAt_ && now >= *unplugAt_; }
    // Whether no transfer is in flight any more (a finished one printed).
    bool settle(Clock::time_point now) {
        if (!inFlight_) return true;
        if (!inFlight_->ends || now < inFlight_->endsAt) return false;
        printed_ += inFlight_->bytes;
        inFlight_.reset();
        return true;
    }

    const milliseconds take_;
    const size_t paper_;
    std::mutex mutex_;
    std::optional<Transfer> inFlight_;
    std::optional<Clock::time_point> unplugAt_;
    std::string printed_;
};

int openNull() { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }

const usb::UsbLabel kLabel{"0416:5011", "usb://0416:5011"};

TEST(UsbPrinterNode, TheCloseWaitsUntilThePrinterHasTakenTheLastTransfer) {
    Usblp node(milliseconds(100), SIZE_MAX);
    const std::string job = receipt(20000);  // two whole transfers and a part
    {
        usb::NodeDevice device(openNull(), 3000, kLabel, node);
        ASSERT_EQ(device.write(job.data(), static_cast<int>(job.size())), 20000);
        EXPECT_LT(node.printed().size(), job.size()) << "the last transfer ends after the write";
        clearLastError();
        EXPECT_EQ(device.finish(), 0) << lastErrorMessage();
    }
    EXPECT_EQ(node.printed(), job);
}

struct LostTail {
    const char* name;
    bool unplug;
    int code;
    const char* says;
};

class UsbPrinterNodeTail : public ::testing::TestWithParam<LostTail> {};

// The printer has paper for two transfers of a 20000-byte receipt: its
// last 3616 bytes never go.
TEST_P(UsbPrinterNodeTail, TheCloseFailsWithTheCountThePrinterDidNotTake) {
    const LostTail& c = GetParam();
    Usblp node(milliseconds(20), 16384);
    const std::string job = receipt(20000);
    usb::NodeDevice device(openNull(), 400, kLabel, node);
    ASSERT_EQ(device.write(job.data(), static_cast<int>(job.size())), 20000);
    if (c.unplug) node.unplugIn(milliseconds(100));
    const auto start = Clock::now();
    EXPECT_EQ(device.finish(), -1);
    EXPECT_LT(Clock::now() - start, milliseconds(400 + 2000)) << "bounded by the timeout";
    EXPECT_EQ(lastErrorCode(), c.code) << lastErrorMessage();
    EXPECT_THAT(lastErrorMessage(), AllOf(HasSubstr("USB printer 0416:5011"),
                                          HasSubstr("the last 3616 bytes of the job"),
                                          HasSubstr(c.says)));
    EXPECT_EQ(node.printed().size(), 16384u);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, UsbPrinterNodeTail,
    ::testing::Values(LostTail{"OutOfPaper", false, TL_ERROR_TIMED_OUT, "out of paper"},
                      LostTail{"Unplugged", true, TL_ERROR_DISCONNECTED, "unplugged"}),
    [](const auto& info) { return std::string(info.param.name); });

#endif  // TLX_WITH_USB_NODES

// A serial driver's output queue (TIOCOUTQ) as the printer drains it: a
// byte every msPerByte, or (0) none at all, as under RTS/CTS hold-off.
// Everything else is the real terminal's.
class OutputQueue : public posixio::DeviceCalls {
public:
    OutputQueue(int queued, int msPerByte) : queued_(queued), msPerByte_(msPerByte) {}
    int ioctl(int fd, unsigned long request, void* arg) override {
        if (request != TIOCOUTQ) return DeviceCalls::ioctl(fd, request, arg);
        const long long elapsed =
            std::chrono::duration_cast<milliseconds>(Clock::now() - start_).count();
        const long long sent = msPerByte_ > 0 ? elapsed / msPerByte_ : 0;
        *static_cast<int*>(arg) = static_cast<int>(std::max<long long>(0, queued_ - sent));
        return 0;
    }

private:
    const Clock::time_point start_ = Clock::now();
    const int queued_;
    const int msPerByte_;
};

struct LineCase {
    const char* name;
    int msPerByte;
    int finished;
};

class SerialLineClose : public ::testing::TestWithParam<LineCase> {};

// 37 bytes in the driver's queue at the close, with a timeout of 300 ms:
// a line that drains slowly (740 ms) but steadily sends them all; one held
// back sends none, and the close says how many.
TEST_P(SerialLineClose, WaitsWhileTheLineSendsAndReportsWhatNeverWent) {
    const LineCase& c = GetParam();
    int printer = -1, terminal = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&printer, &terminal, name, nullptr, nullptr), 0);
    OutputQueue line(37, c.msPerByte);
    SerialSettings settings;
    settings.baudRate = 9600;
    settings.flowControl = 'R';
    settings.timeoutMs = 300;
    PortPtr port = openSerial(name, settings, line);
    ASSERT_NE(port, nullptr) << lastErrorMessage();
    ASSERT_EQ(port->write(receipt(37).data(), 37), 37);
    const auto start = Clock::now();
    clearLastError();
    EXPECT_EQ(port->finish(), c.finished) << lastErrorMessage();
    if (c.finished != 0) {
        EXPECT_EQ(lastErrorCode(), TL_ERROR_TIMED_OUT);
        EXPECT_THAT(lastErrorMessage(), AllOf(HasSubstr(std::string("serial port ") + name),
                                              HasSubstr("the last 37 bytes of the job")));
    }
    port.reset();
    EXPECT_LT(Clock::now() - start, milliseconds(740 + 2000)) << "bounded";
    close(printer);
    close(terminal);
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialLineClose,
                         ::testing::Values(LineCase{"DrainingSlowly", 20, 0},
                                           LineCase{"HeldBack", 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

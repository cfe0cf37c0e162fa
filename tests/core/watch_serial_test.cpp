// A status watch on a serial line: our driver opens the terminal side of a
// pseudo-terminal as the printer's port, and the test plays a printer that
// pushes its status (pushing_printer.h) on the controlling side.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TilloroApi.h"
#include "pushing_printer.h"
#include "status/response_reader.h"

namespace {

using namespace std::chrono_literals;

class SerialPrinter {
public:
    SerialPrinter() {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&printer_, &terminal_, name, &raw, nullptr) == 0) path_ = name;
        thread_ = std::thread([this] { play(); });
    }
    ~SerialPrinter() {
        stop_ = true;
        thread_.join();
        if (printer_ >= 0) close(printer_);
        if (terminal_ >= 0) close(terminal_);
    }
    StreamHandle open() { return TlOpenUriA(("serial:" + path_ + "?baud=9600&timeout=1000").c_str()); }
    template <class Change>
    void change(Change how) {
        send(printer.change(how));
    }
    void send(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(writing_);
        if (!bytes.empty()) (void)!write(printer_, bytes.data(), bytes.size());
    }
    pushing::Printer printer;

private:
    void play() {
        char buffer[4096];
        while (!stop_) {
            pollfd p{printer_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(printer_, buffer, sizeof buffer);
            if (n <= 0) continue;
            send(printer.received(std::string(buffer, static_cast<size_t>(n))));
        }
    }

    int printer_ = -1;
    int terminal_ = -1;
    std::string path_;
    std::mutex writing_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TlPrinterStatus> statuses;
    static void TILLORO_CALL record(int event, const TlPrinterStatus* status, void* user) {
        auto* self = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (event == TL_STATUS_CHANGED) self->statuses.push_back(*status);
        self->changed.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return statuses.size() >= count; });
    }
};

TEST(WatchSerial, ChangesArriveAmongThePrintersOtherBytes) {
    ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_FILE), 1);
    SerialPrinter line;
    StreamHandle s = line.open();
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    Seen seen;
    TlStatusWatch* watch = TlWatchStatus(s, 0, &Seen::record, &seen);
    ASSERT_NE(watch, nullptr) << TlLastErrorMessage();
    // Ended before seen goes, whichever assertion returns early.
    struct Ending {
        TlStatusWatch* watch;
        StreamHandle stream;
        ~Ending() {
            TlUnwatchStatus(watch);
            TlClose(stream);
        }
    } ending{watch, s};
    ASSERT_TRUE(seen.waitFor(1));
    line.change([](pushing::State& p) { p.paperOut = true; });
    ASSERT_TRUE(seen.waitFor(2));
    line.send("hello");
    EXPECT_EQ(pushing::readText(s, 5), "hello");
    // On a serial line a frame that comes together with other bytes is not
    // believed (at a wrong baud rate everything is such bytes): the printer
    // pushes its next frame a moment after the program's bytes.
    std::this_thread::sleep_for(tilloro::status::ResponseReader::kSilence + 50ms);
    line.change([](pushing::State& p) { p.paperOut = false; });
    ASSERT_TRUE(seen.waitFor(3));
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.statuses[1].paperOut, 1);
        EXPECT_EQ(seen.statuses[2].paperOut, 0);
        EXPECT_EQ(seen.statuses[2].answered, TL_ANSWERED_PUSHED);
    }
}

}  // namespace

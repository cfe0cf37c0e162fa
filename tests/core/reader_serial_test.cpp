// The response reader on a serial line: our driver opens the terminal side
// of a pseudo-terminal as the printer's port, and the test plays the
// printer on the controlling side.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "TilloroApi.h"
#include "played_printer.h"

namespace {

using played::confirmAnswer;
using played::receipt;
using played::Script;

// Answers the driver from a background thread, so the tests can make blocking API calls in a
// straight line. The constructor opens the pair and starts the thread. open() builds an address
// from the terminal's path, and play() hands what the driver wrote to a Responder and writes back
// what it returns. The tests choose the replies through a Script, and the destructor stops the
// thread before it closes the descriptors.
class SerialPrinter {
public:
    explicit SerialPrinter(Script script) : script_(std::move(script)) {
        char name[256] = {};
        if (openpty(&printer_, &terminal_, name, nullptr, nullptr) == 0) path_ = name;
        // Started last, once printer_ is set. If openpty failed, printer_ is still -1, which poll
        // skips, so the thread just idles until it is stopped.
        thread_ = std::thread([this] { play(); });
    }
    ~SerialPrinter() {
        stop_ = true;
        // The join comes before the closes, so play() never polls a closed descriptor. The 20 ms
        // poll timeout keeps this wait short on a silent line.
        thread_.join();
        if (printer_ >= 0) close(printer_);
        if (terminal_ >= 0) close(terminal_);
    }
    StreamHandle open() { return TlOpenUriA(("serial:" + path_ + "?baud=9600&timeout=2000").c_str()); }
    std::string name() const { return "serial port " + path_; }

private:
    void play() {
        played::Responder responder(script_);
        char buffer[4096];
        while (!stop_) {
            pollfd p{printer_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(printer_, buffer, sizeof buffer);
            if (n <= 0) continue;
            bool reset = false;
            const std::string out = responder.received(std::string(buffer, static_cast<size_t>(n)), &reset);
            if (!out.empty() && write(printer_, out.data(), out.size()) < 0) break;
        }
    }

    Script script_;
    int printer_ = -1;
    // Held open for the object's lifetime, so the printer side sees no hang-up before the driver
    // opens the port or after it closes it.
    int terminal_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ReaderSerial : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_FILE), 1); }
};

TEST_F(ReaderSerial, AStatusQueryBetweenReceiptAndWaitLeavesTheConfirmation) {
    Script script;
    // The confirmation comes just before the first status answer.
    script.confirm = [](const std::string&, int) { return std::string(); };
    // The confirmation and the 0x12 go out in one write, so the query has to pick its answer from
    // behind the confirmation.
    script.status = [](int n) { return n == 1 ? confirmAnswer("2626") + "\x12" : std::string("\x12"); };
    SerialPrinter printer(script);
    StreamHandle s = printer.open();
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    const std::string job = receipt("2626");
    ASSERT_EQ(TlWrite(s, job.data(), static_cast<int>(job.size())), 27);
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(s, 2000, &status), 4) << TlLastErrorMessage();
    EXPECT_EQ(status.paperOut, 0);
    EXPECT_EQ(status.error, 0);
    // Passes only if the query above left the confirmation queued, as the printer sends it just
    // once.
    EXPECT_EQ(TlWaitPrinted(s, "2626", 2000, nullptr), 1) << TlLastErrorMessage();
    TlClose(s);
}

// A line at the wrong baud rate (played::garbling).
TEST_F(ReaderSerial, RepliesAtTheWrongBaudRateAreUnreadableNotAStatus) {
    SerialPrinter printer(played::garbling(std::string("\xe6\x72\x80", 3)));
    StreamHandle s = printer.open();
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    played::expectUnreadable(s, printer.name(), "unreadable replies (is the baud rate right?)");
    TlClose(s);
}

}  // namespace

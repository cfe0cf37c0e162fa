// Status watches end to end: our driver on loopback against a printer this
// test plays (pushing_printer.h), whose state the test changes while the
// program queries, prints, confirms and reads (Linux and Wine).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TilloroApi.h"
#include "TilloroStreams.h"
#include "loopback.h"
#include "pushing_printer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The printer on a loopback connection; it serves one connection.
class NetPrinter {
public:
    NetPrinter() {
        loopback::startSockets();
        thread_ = std::thread([this] { serve(); });
    }
    ~NetPrinter() {
        stop_ = true;
        thread_.join();
    }
    StreamHandle open() {
        const std::string address = "tcp://127.0.0.1:" + std::to_string(listener_.port()) + "?timeout=2000";
        return TlOpenUriA(address.c_str());
    }
    std::string name() const { return "network printer 127.0.0.1:" + std::to_string(listener_.port()); }

    template <class Change>
    void change(Change how) {
        send(printer.change(how));
    }
    // Bytes of the printer's own, not a status (data the program asked for).
    void send(const std::string& bytes) {
        if (bytes.empty()) return;
        waitConnected();
        std::lock_guard<std::mutex> lock(sending_);
        loopback::sendAll(connection_, bytes);
    }
    // The printer drops the connection with a reset (as one switched off
    // and on again does when the program's next segment arrives).
    void reset() {
        waitConnected();
        resetNow_ = true;
    }

    // Whether the last GS a the printer got (within a few seconds) is 0.
    bool stopped() {
        for (int i = 0; i < 300 && printer.lastEnable() != 0; ++i) std::this_thread::sleep_for(10ms);
        return printer.lastEnable() == 0;
    }

    pushing::Printer printer;

private:
    void waitConnected() {
        for (int i = 0; i < 300 && connection_ == loopback::noSocket; ++i) std::this_thread::sleep_for(10ms);
    }
    void serve() {
        const loopback::Socket c = listener_.accept(5000);
        if (c == loopback::noSocket) return;
        connection_ = c;
        while (!stop_) {
            if (resetNow_) {
                std::lock_guard<std::mutex> lock(sending_);
                loopback::resetAndClose(c);
                return;
            }
            std::string in;
            const int n = loopback::recvSome(c, in, 20);
            if (n == 0) break;
            if (n < 0) continue;
            const std::string out = printer.received(in);
            std::lock_guard<std::mutex> lock(sending_);
            if (!out.empty()) loopback::sendAll(c, out);
        }
        loopback::close(c);
    }

    loopback::Listener listener_;
    std::atomic<loopback::Socket> connection_{loopback::noSocket};
    std::mutex sending_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> resetNow_{false};
    std::thread thread_;
};

// What the callback was told, and the reason its thread had at a
// disconnection.
struct Events {
    struct Event {
        int event;
        TlPrinterStatus status;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> seen;
    std::string disconnectReason;
    int disconnectCode = 0;

    static void TILLORO_CALL record(int event, const TlPrinterStatus* status, void* user) {
        auto* self = static_cast<Events*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (event == TL_STATUS_DISCONNECTED) {
            self->disconnectReason = TlLastErrorMessage();
            self->disconnectCode = TlLastError();
        }
        self->seen.push_back(Event{event, *status});
        self->changed.notify_all();
    }
    // Waits until count events have come; the last one.
    Event waitFor(std::size_t count, std::chrono::milliseconds within = 3000ms) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, within, [&] { return seen.size() >= count; });
        return seen.size() >= count ? seen[count - 1] : Event{0, TlPrinterStatus{}};
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

int writeAll(StreamHandle s, const std::string& bytes) {
    return TlWrite(s, bytes.data(), static_cast<int>(bytes.size()));
}

std::string receipt(const std::string& id) {
    return std::string("\x1b\x40" "Espresso 2.40\n", 16) + std::string("\x1d\x28\x48\x06\x00\x30\x30", 7) + id;
}

class WatchLoopback : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_FILE), 1); }
    void TearDown() override {
        unwatch();
        if (stream_) TlClose(stream_);
    }
    // Opens the printer and watches every kind of its status.
    void watchOn(NetPrinter& net, int kinds = 0) {
        stream_ = net.open();
        ASSERT_NE(stream_, nullptr) << TlLastErrorMessage();
        watch_ = TlWatchStatus(stream_, kinds, &Events::record, &events_);
        ASSERT_NE(watch_, nullptr) << TlLastErrorMessage();
    }
    void unwatch() {
        TlUnwatchStatus(watch_);
        watch_ = nullptr;
    }

    StreamHandle stream_ = nullptr;
    TlStatusWatch* watch_ = nullptr;
    Events events_;
};

// Each change of the printer's state is told once, in order, mixed with
// the program's own status queries, receipts and confirmations, and the
// program's read gets the printer's other bytes but no frame.
TEST_F(WatchLoopback, EachChangeIsToldOnceAmongQueriesReceiptsAndReads) {
    NetPrinter net;
    ASSERT_NO_FATAL_FAILURE(watchOn(net));
    StreamHandle s = stream_;
    Events& events = events_;

    const Events::Event first = events.waitFor(1);
    ASSERT_EQ(first.event, TL_STATUS_CHANGED);
    EXPECT_EQ(first.status.answered, TL_ANSWERED_PUSHED);
    EXPECT_EQ(first.status.online, 1);
    EXPECT_EQ(first.status.paperOut, 0);
    EXPECT_EQ(net.printer.lastEnable(), 15);

    struct Step {
        const char* what;
        void (*change)(pushing::State&);
        int TlPrinterStatus::*flag;
        int value;
    };
    const Step steps[] = {
        {"near end", [](pushing::State& p) { p.nearEnd = true; }, &TlPrinterStatus::paperNearEnd, 1},
        {"paper out", [](pushing::State& p) { p.paperOut = true; }, &TlPrinterStatus::paperOut, 1},
        {"paper in", [](pushing::State& p) { p.paperOut = p.nearEnd = false; }, &TlPrinterStatus::paperOut, 0},
        {"cover open", [](pushing::State& p) { p.coverOpen = true; }, &TlPrinterStatus::coverOpen, 1},
        {"cover closed", [](pushing::State& p) { p.coverOpen = false; }, &TlPrinterStatus::online, 1},
        {"drawer", [](pushing::State& p) { p.drawer = true; }, &TlPrinterStatus::drawer, 1},
        {"error", [](pushing::State& p) { p.recoverableError = true; }, &TlPrinterStatus::error, 1},
        {"error cleared", [](pushing::State& p) { p.recoverableError = false; }, &TlPrinterStatus::error, 0},
    };
    std::size_t expected = 1;
    int receipts = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        net.change(step.change);
        const Events::Event e = events.waitFor(++expected);
        ASSERT_EQ(e.event, TL_STATUS_CHANGED);
        EXPECT_EQ(e.status.*step.flag, step.value);

        // The program's query answers at once from the watch.
        TlPrinterStatus asked;
        EXPECT_EQ(TlQueryStatus(s, 2000, &asked), 4) << TlLastErrorMessage();
        EXPECT_EQ(asked.*step.flag, step.value);
        EXPECT_TRUE(asked.answered & TL_ANSWERED_PUSHED);

        // A receipt on a printer that can print is confirmed; its ESC @
        // makes the watch ask GS a again.
        if (asked.paperOut == 0 && asked.online == 1 && asked.error == 0) {
            const std::string id = "R00" + std::to_string(++receipts % 10);
            ASSERT_EQ(writeAll(s, receipt(id)), 27);
            EXPECT_EQ(TlWaitPrinted(s, id.c_str(), 3000, nullptr), 1) << TlLastErrorMessage();
        }
        // Bytes of the printer's own reach the program's read, in order.
        net.send("hello");
        EXPECT_EQ(pushing::readText(s, 5), "hello");
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.count(), expected) << "a change told twice, or a status that did not change";
    EXPECT_GT(net.printer.enables(), 1) << "GS a again after ESC @";

    unwatch();
    EXPECT_TRUE(net.stopped()) << "GS a 0";
}

// After the watch, frames are the program's bytes again.
TEST_F(WatchLoopback, UnwatchingSendsGsA0AndGivesTheProgramItsBytesBack) {
    NetPrinter net;
    ASSERT_NO_FATAL_FAILURE(watchOn(net, TL_PUSH_PAPER));
    StreamHandle s = stream_;
    Events& events = events_;
    events.waitFor(1);
    EXPECT_EQ(net.printer.lastEnable(), TL_PUSH_PAPER);
    net.change([](pushing::State& p) { p.drawer = true; });  // a kind not asked: no frame
    net.change([](pushing::State& p) { p.paperOut = true; });
    const Events::Event e = events.waitFor(2);
    EXPECT_EQ(e.status.paperOut, 1);
    EXPECT_EQ(e.status.drawer, 1);  // every frame carries all four bytes
    unwatch();
    EXPECT_TRUE(net.stopped()) << "GS a 0";

    const std::string frame("\x10\x00\x00\x00", 4);
    net.send(frame);
    char buffer[8];
    EXPECT_EQ(TlRead(s, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), frame);
}

// A printer that pushes nothing is asked DLE EOT instead, and its changes
// are told too, without TL_ANSWERED_PUSHED.
TEST_F(WatchLoopback, APrinterThatPushesNothingIsAskedInstead) {
    NetPrinter net;
    net.printer.pushes = false;
    ASSERT_NO_FATAL_FAILURE(watchOn(net));
    Events& events = events_;
    const Events::Event first = events.waitFor(1, 6000ms);
    ASSERT_EQ(first.event, TL_STATUS_CHANGED);
    EXPECT_EQ(first.status.answered, 15);
    EXPECT_EQ(first.status.paperOut, 0);
    net.change([](pushing::State& p) { p.coverOpen = true; });
    const Events::Event e = events.waitFor(2, 6000ms);
    EXPECT_EQ(e.status.coverOpen, 1);
    EXPECT_EQ(e.status.online, 0);
    EXPECT_EQ(e.status.answered & TL_ANSWERED_PUSHED, 0);
}

// A wait for a receipt ends as soon as the printer pushes that it cannot
// print, with that reason.
TEST_F(WatchLoopback, AWaitEndsAtAPushedPaperOut) {
    NetPrinter net;
    net.printer.confirms = false;
    ASSERT_NO_FATAL_FAILURE(watchOn(net));
    StreamHandle s = stream_;
    Events& events = events_;
    events.waitFor(1);
    ASSERT_EQ(writeAll(s, receipt("PAPR")), 27);
    std::thread later([&] {
        std::this_thread::sleep_for(300ms);
        net.change([](pushing::State& p) { p.paperOut = true; });
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(TlWaitPrinted(s, "PAPR", 20000, nullptr), 0);
    EXPECT_EQ(std::string(TlLastErrorMessage()), net.name() + ": not printed: paper out");
    EXPECT_LT(Clock::now() - start, 10s);
    later.join();
}

// A lost connection is told once, with the reason in the callback's
// thread, and ends the watch.
TEST_F(WatchLoopback, ALostConnectionIsToldWithItsReason) {
    NetPrinter net;
    ASSERT_NO_FATAL_FAILURE(watchOn(net));
    Events& events = events_;
    events.waitFor(1);
    net.reset();
    const Events::Event e = events.waitFor(2, 5000ms);
    ASSERT_EQ(e.event, TL_STATUS_DISCONNECTED);
    EXPECT_EQ(e.status.online, -1);
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.disconnectCode, TL_ERROR_DISCONNECTED);
        EXPECT_EQ(events.disconnectReason.rfind(net.name() + ": the connection was lost", 0), 0u)
            << events.disconnectReason;
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.count(), 2u);
}

// TlUnwatchStatus from the callback; closing a watched stream; the C++
// watch ends with its object.
struct Unwatcher {
    std::atomic<TlStatusWatch*> watch{nullptr};
    std::atomic<int> calls{0};
    static void TILLORO_CALL once(int, const TlPrinterStatus*, void* user) {
        auto* self = static_cast<Unwatcher*>(user);
        ++self->calls;
        while (!self->watch) std::this_thread::yield();
        TlUnwatchStatus(self->watch);
    }
};

TEST_F(WatchLoopback, EndingAWatchFromItsCallbackByClosingOrByItsObject) {
    {
        NetPrinter net;
        StreamHandle s = net.open();
        ASSERT_NE(s, nullptr) << TlLastErrorMessage();
        Unwatcher unwatcher;
        unwatcher.watch = TlWatchStatus(s, 0, &Unwatcher::once, &unwatcher);
        ASSERT_NE(unwatcher.watch.load(), nullptr) << TlLastErrorMessage();
        for (int i = 0; i < 300 && unwatcher.calls == 0; ++i) std::this_thread::sleep_for(10ms);
        net.change([](pushing::State& p) { p.paperOut = true; });
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(unwatcher.calls, 1);
        EXPECT_TRUE(net.stopped()) << "GS a 0";
        TlClose(s);
    }
    {
        NetPrinter net;
        StreamHandle s = net.open();
        ASSERT_NE(s, nullptr) << TlLastErrorMessage();
        Events events;
        TlStatusWatch* watch = TlWatchStatus(s, 0, &Events::record, &events);
        ASSERT_NE(watch, nullptr);
        events.waitFor(1);
        TlClose(s);  // ends the watch: nothing reads the closed stream
        EXPECT_TRUE(net.stopped()) << "GS a 0";
        TlUnwatchStatus(watch);
    }
    {
        NetPrinter net;
        StreamHandle s = net.open();
        ASSERT_NE(s, nullptr) << TlLastErrorMessage();
        std::atomic<int> calls{0};
        {
            TilloroStatusWatch watch = tilloroWatchStatus(*s, 0, [&](int event, const TlPrinterStatus& status) {
                if (event == TL_STATUS_CHANGED && status.online == 1) ++calls;
            });
            ASSERT_TRUE(watch) << TlLastErrorMessage();
            for (int i = 0; i < 300 && calls == 0; ++i) std::this_thread::sleep_for(10ms);
            EXPECT_EQ(calls, 1);
        }
        EXPECT_TRUE(net.stopped()) << "GS a 0";
        TlClose(s);
    }
}

TEST_F(WatchLoopback, AWatchIsRefusedWithItsReason) {
    NetPrinter net;
    StreamHandle s = net.open();
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    Events events;
    EXPECT_EQ(TlWatchStatus(nullptr, 0, &Events::record, &events), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlWatchStatus(s, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(TlWatchStatus(s, 16, &Events::record, &events), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    TlStatusWatch* watch = TlWatchStatus(s, 0, &Events::record, &events);
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(TlWatchStatus(s, 0, &Events::record, &events), nullptr);
    EXPECT_EQ(std::string(TlLastErrorMessage()), "the status of " + net.name() + " is watched already");
    TlUnwatchStatus(watch);
    TlUnwatchStatus(nullptr);
    TlClose(s);
}

}  // namespace

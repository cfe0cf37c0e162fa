// The stream port's rules against a scripted socket (scripted_socket.h):
// bounded writes and the progress that keeps them going, the coalescing
// of small writes, both ways of reading, and how the graceful close ends
// for each way a printer can end a job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "last_error.h"
#include "scripted_socket.h"
#include "stream_port.h"

namespace {

using namespace tilloro::driver;
using scripted::Printer;

constexpr int kTimeoutMs = 100;

// Linux: coalescing and the waiting receive; the polling platforms with a
// fixed send buffer; Windows bounding what is outstanding itself.
const net::StreamTraits kCorking{true, true, {64 << 10, false, 0}};
const net::StreamTraits kPolling{false, false, {32 << 10, false, 0}};
const net::StreamTraits kCounting{false, false, {64 << 10, true, 64 << 10}};

PortPtr openPort(const std::shared_ptr<Printer>& printer, const net::StreamTraits& traits,
                 int timeoutMs = kTimeoutMs) {
    return makeStreamPort(std::make_unique<scripted::Socket>(printer), traits, timeoutMs,
                          {"network printer P port 9100", "tcp://P:9100",
                           {"its network side acknowledged every byte", "acknowledged", "acknowledge"}});
}

std::string job(int length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    for (int i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    return bytes;
}

int writeAll(Port& port, const std::string& bytes) {
    return port.write(bytes.data(), static_cast<int>(bytes.size()));
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string lastMessage() { return lastErrorMessage(); }

TEST(StreamPortWrite, PartialSendsAndRefusalsStillDeliverEveryByteInOrder) {
    for (const net::StreamTraits& traits : {kCorking, kPolling}) {
        auto printer = std::make_shared<Printer>();
        printer->maxPerSend = 1000;
        printer->refuseEvery = 3;
        const std::string bytes = job(50000);
        EXPECT_EQ(writeAll(*openPort(printer, traits), bytes), 50000);
        EXPECT_EQ(printer->received, bytes);
        for (int n : printer->sends) EXPECT_LE(n, 1000);
    }
}

// A port made with the traits' defaults sends, in pieces as large as
// TCP's, and a close names nothing the peer did not do.
TEST(StreamPortWrite, DefaultTraitsSendAsTcpDoesInNeutralWords) {
    auto printer = std::make_shared<Printer>();
    PortPtr port = makeStreamPort(std::make_unique<scripted::Socket>(printer), net::StreamTraits{},
                                  kTimeoutMs, {"local printer P", "unix:/p"});
    const std::string bytes = job(200000);
    EXPECT_EQ(writeAll(*port, bytes), 200000) << lastMessage();
    EXPECT_EQ(printer->received, bytes);
    for (int n : printer->sends) EXPECT_LE(n, 64 << 10);
    printer->resetError = scripted::kReset;
    EXPECT_EQ(port->finish(), -1);
    EXPECT_FALSE(contains(lastMessage(), "network side")) << lastMessage();
}

TEST(StreamPortWrite, NoRoomForOneTimeoutFailsSayingWhatTheSocketAccepted) {
    struct Case {
        long room;
        int result;
        const char* accepted;  // null: the reason mentions nothing accepted
    };
    for (const Case& c : {Case{5000, 5000, "accepted 5000 bytes"}, Case{0, -1, nullptr}}) {
        auto printer = std::make_shared<Printer>();
        printer->room = c.room;
        PortPtr port = openPort(printer, kPolling);
        EXPECT_EQ(writeAll(*port, job(20000)), c.result);
        EXPECT_EQ(lastErrorCode(), TL_ERROR_TIMED_OUT);
        const std::string reason = lastMessage();
        EXPECT_TRUE(contains(reason, "took no data for 100 ms")) << reason;
        EXPECT_TRUE(contains(reason, "(tilloro status tcp://P:9100)")) << reason;
        EXPECT_EQ(contains(reason, "accepted"), c.accepted != nullptr) << reason;
        if (c.accepted) {
            EXPECT_TRUE(contains(reason, c.accepted)) << reason;
        }
    }
}

// The printer reads slowly: no room for several timeouts, but it keeps
// acknowledging bytes in flight. Where the socket can count them the write
// goes on; where it cannot, the plain timeout ends it.
TEST(StreamPortWrite, APrinterStillTakingBytesKeepsTheWriteGoingPastTheTimeout) {
    for (bool counts : {true, false}) {
        auto printer = std::make_shared<Printer>();
        printer->room = 10000;
        printer->counts = counts;
        int looks = 0;
        printer->onLook = [&looks](Printer& p) {
            if (p.room != 0) return;  // it starts once the socket is full
            p.unacknowledged -= 100;
            if (++looks == 20) p.room = 10000;  // at least 500 ms after the socket filled
        };
        PortPtr port = openPort(printer, kCorking);
        const int result = writeAll(*port, job(20000));
        if (counts) {
            EXPECT_EQ(result, 20000);
        } else {
            EXPECT_EQ(result, 10000);
            EXPECT_EQ(lastErrorCode(), TL_ERROR_TIMED_OUT);
        }
    }
}

TEST(StreamPortWrite, TheCountedBoundOnOutstandingBytesIsNeverExceeded) {
    auto printer = std::make_shared<Printer>();
    printer->onLook = [](Printer& p) { p.acknowledge(8 << 10); };
    const std::string bytes = job(300 << 10);
    EXPECT_EQ(writeAll(*openPort(printer, kCounting), bytes), 300 << 10);
    EXPECT_EQ(printer->received, bytes);
    EXPECT_LE(printer->mostUnacknowledged, 64 << 10);
}

// A printer that restarted between two receipts: the first was handed
// over whole and never acknowledged, the next write meets the reset. The
// reason counts the bytes nothing vouches for, and the close fails too.
TEST(StreamPortWrite, AWriteToAConnectionThePrinterForgotCountsWhatIsNotVouchedFor) {
    auto printer = std::make_shared<Printer>();
    printer->failAfter = 2000;
    PortPtr port = openPort(printer, kCorking);
    EXPECT_EQ(writeAll(*port, job(2000)), 2000);
    EXPECT_EQ(writeAll(*port, job(500)), -1);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_DISCONNECTED);
    EXPECT_TRUE(contains(lastMessage(), "it no longer knows the connection (has it restarted?); the last "
                                        "2000 bytes written were not acknowledged and may not have "
                                        "printed; none of this write was handed over"))
        << lastMessage();
    EXPECT_EQ(port->finish(), -1);
    EXPECT_TRUE(contains(lastMessage(), "before it acknowledged the last 2000 bytes of the job")) << lastMessage();
}

TEST(StreamPortWrite, AResetSeenByAWriteFailsItAndTheClose) {
    auto printer = std::make_shared<Printer>();
    printer->failAfter = 3000;
    printer->onLook = [](Printer& p) { p.acknowledge(p.unacknowledged); };
    PortPtr port = openPort(printer, kCorking);
    EXPECT_EQ(writeAll(*port, job(10000)), 3000);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_DISCONNECTED);
    EXPECT_TRUE(contains(lastMessage(), "network printer P port 9100 ended the connection ("))
        << lastMessage();
    EXPECT_TRUE(contains(lastMessage(), ") while this write was sent: it no longer knows the connection "
                                        "(has it restarted?); it had acknowledged every byte before this "
                                        "write; 3000 bytes of this write were handed over"))
        << lastMessage();

    EXPECT_EQ(port->finish(), -1);  // the printer acknowledged all, then closed: the reset holds
    EXPECT_EQ(lastErrorCode(), TL_ERROR_DISCONNECTED);
    EXPECT_TRUE(contains(lastMessage(), "after its network side acknowledged every byte"))
        << lastMessage();
}

// A reset met by a write or by a read is remembered: the close reports it
// at once (no acknowledgement can come any more), whichever saw it first.
TEST(StreamPortClose, AResetSeenByAnyCallIsReportedAtOnce) {
    struct Case {
        const char* name;
        bool byRead;
        bool acknowledged;  // the printer acknowledged every byte before the reset
        const char* reason;
    };
    const Case cases[] = {
        {"write, nothing acknowledged", false, false, ") before it acknowledged the last 3000 bytes"},
        {"read, nothing acknowledged", true, false, ") before it acknowledged the last 1000 bytes"},
        {"read, all acknowledged", true, true, ") at the close, after its network side acknowledged"},
    };
    for (const Case& c : cases) {
        auto printer = std::make_shared<Printer>();
        printer->closesWhenShutDown = false;
        if (c.acknowledged) printer->onLook = [](Printer& p) { p.acknowledge(p.unacknowledged); };
        PortPtr port = openPort(printer, kCorking, 3000);
        if (c.byRead) {
            ASSERT_EQ(writeAll(*port, job(1000)), 1000);
            printer->resetError = scripted::kReset;
            char answer[8];
            EXPECT_EQ(port->readWithin(answer, sizeof answer, 100), -1) << c.name;
        } else {
            printer->failAfter = 3000;
            EXPECT_EQ(writeAll(*port, job(10000)), 3000) << c.name;
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(port->finish(), -1) << c.name;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(lastErrorCode(), TL_ERROR_DISCONNECTED) << c.name;
        EXPECT_TRUE(contains(lastMessage(), c.reason)) << c.name << ": " << lastMessage();
        // Not the 3 s I/O timeout spent waiting for acknowledgements.
        EXPECT_LT(took, std::chrono::milliseconds(1500)) << c.name;
    }
}

TEST(StreamPortWrite, TheCloseEndsAWriteWaitingInAnotherThread) {
    auto printer = std::make_shared<Printer>();
    printer->room = 0;
    PortPtr port = openPort(printer, kCorking, 5000);
    std::atomic<bool> writing{false};
    int result = 0;
    std::string reason;
    std::thread writer([&] {
        writing = true;
        result = writeAll(*port, job(1000));
        reason = lastMessage();
    });
    while (!writing) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(port->finish(), 0);
    writer.join();
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(contains(reason, "the stream was closed while this write waited")) << reason;
}

// From the second small write in a row on, partial segments are held
// back until a read, a large write or the close; where the socket does
// not coalesce, the mode is never touched.
TEST(StreamPortCoalescing, SmallWritesInARowHoldSegmentsUntilAReadALargeWriteOrTheClose) {
    for (const net::StreamTraits& traits : {kCorking, kPolling}) {
        auto printer = std::make_shared<Printer>();
        printer->onLook = [](Printer& p) { p.acknowledge(p.unacknowledged); };
        PortPtr port = openPort(printer, traits);
        for (int i = 0; i < 3; ++i) writeAll(*port, "small");
        printer->input = "a";
        char answer[4];
        EXPECT_EQ(port->read(answer, sizeof answer), 1);
        writeAll(*port, "request");  // the first after a read leaves at once
        writeAll(*port, "small");
        writeAll(*port, job(16 << 10));
        writeAll(*port, "small");
        EXPECT_EQ(port->finish(), 0);
        const std::vector<std::string> expected =
            traits.coalesceSmallWrites
                ? std::vector<std::string>{"hold", "release", "hold", "release", "hold", "release"}
                : std::vector<std::string>{};
        EXPECT_EQ(printer->callsOf("hold", "release"), expected);
    }
}

TEST(StreamPortCoalescing, NothingIsHeldWhileAReadWaitsInAnotherThread) {
    const net::StreamTraits corkingButPolling{true, false, kCorking.limits};
    for (const net::StreamTraits& traits : {kCorking, corkingButPolling}) {
        auto printer = std::make_shared<Printer>();
        PortPtr port = openPort(printer, traits, 5000);
        std::thread reader([&] {
            char answer[4];
            EXPECT_EQ(port->read(answer, sizeof answer), 1);
        });
        for (bool waiting = false; !waiting; std::this_thread::yield()) {
            std::lock_guard<std::mutex> lock(printer->mutex);
            waiting = printer->readersWaiting > 0;
        }
        for (int i = 0; i < 3; ++i) writeAll(*port, "small");
        {
            std::lock_guard<std::mutex> lock(printer->mutex);
            printer->input = "a";  // the answer ends the read
        }
        reader.join();
        EXPECT_EQ(printer->callsOf("hold", "release"), std::vector<std::string>{})
            << traits.receiveWithTimeout;
    }
}

// Letting go without the close (a program's exit): what is held back
// leaves, unread input is dropped so the close is no reset, and nothing
// waits for the printer.
TEST(StreamPortCoalescing, LettingGoWithoutTheCloseReleasesTheHoldAndDropsInput) {
    auto printer = std::make_shared<Printer>();
    PortPtr port = openPort(printer, kCorking);
    writeAll(*port, "small");
    writeAll(*port, "small");
    printer->input = job(10000);
    port.reset();
    EXPECT_EQ(printer->calls, (std::vector<std::string>{"hold", "release", "closed"}));
    EXPECT_TRUE(printer->input.empty());
}

TEST(StreamPortRead, BothWaysOfReadingEndAlike) {
    struct Case {
        const char* name;
        void (*printer)(Printer&);
        int result;
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {"answers", [](Printer& p) { p.input = "ok"; }, 2, TL_ERROR_NONE, ""},
        {"is silent", [](Printer&) {}, 0, TL_ERROR_NONE, ""},
        {"closes", [](Printer& p) { p.closed = true; }, -1, TL_ERROR_DISCONNECTED,
         "network printer P port 9100 closed the connection"},
        {"resets", [](Printer& p) { p.resetError = scripted::kReset; }, -1, TL_ERROR_DISCONNECTED,
         "network printer P port 9100: reading failed: "},
    };
    for (const net::StreamTraits& traits : {kCorking, kPolling}) {
        for (const Case& c : cases) {
            auto printer = std::make_shared<Printer>();
            c.printer(*printer);
            PortPtr port = openPort(printer, traits);
            clearLastError();
            char answer[8];
            EXPECT_EQ(port->read(answer, sizeof answer), c.result) << c.name;
            EXPECT_EQ(lastErrorCode(), c.code) << c.name;
            EXPECT_TRUE(contains(lastMessage(), c.reason)) << c.name << ": " << lastMessage();
        }
    }
}

// A read waiting in the receive sets the socket's timeout only when it
// changes, and a signal cutting the wait short neither ends the read nor
// restarts its timeout.
TEST(StreamPortRead, AWaitingReceiveOutlastsSignalsWithinItsTimeout) {
    auto printer = std::make_shared<Printer>();
    PortPtr port = openPort(printer, kCorking);
    char answer[4];
    printer->input = "xy";
    EXPECT_EQ(port->readWithin(answer, 1, 200), 1);
    EXPECT_EQ(port->readWithin(answer, 1, 200), 1);
    EXPECT_EQ(printer->calls, std::vector<std::string>{"timeout 200"});

    printer->interruptions = 3;
    EXPECT_EQ(port->readWithin(answer, sizeof answer, 200), 0);
    ASSERT_GE(printer->calls.size(), 2u);
    for (size_t i = 1; i < printer->calls.size(); ++i) {
        const int set = std::stoi(printer->calls[i].substr(std::string("timeout ").size()));
        EXPECT_LT(set, 200) << printer->calls[i];  // what was left, never a fresh timeout
    }

    printer->interruptions = 2;
    printer->input = "z";
    EXPECT_EQ(port->readWithin(answer, sizeof answer, 200), 1);
    EXPECT_EQ(answer[0], 'z');
}

// A 1000-byte job, then the close against each way a printer ends it.
TEST(StreamPortClose, EndsAsThePrinterDid) {
    struct Case {
        const char* name;
        void (*printer)(Printer&);
        int result;
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {"reads everything, then closes",
         [](Printer& p) {
             p.input = "status";  // dropped before the end of the job is announced
             p.onLook = [](Printer& q) { q.acknowledge(250); };
         },
         0, TL_ERROR_NONE, ""},
        {"reads everything and keeps the connection open",
         [](Printer& p) {
             p.closesWhenShutDown = false;
             p.onLook = [](Printer& q) { q.acknowledge(q.unacknowledged); };
         },
         0, TL_ERROR_NONE, ""},
        {"reads slowly for longer than the timeout",
         [](Printer& p) {
             p.closesWhenShutDown = false;
             p.onLook = [](Printer& q) {
                 q.acknowledge(100);
                 q.closed = q.unacknowledged == 0;
             };
         },
         0, TL_ERROR_NONE, ""},
        {"stops reading",
         [](Printer& p) { p.closesWhenShutDown = false; }, -1, TL_ERROR_TIMED_OUT,
         "network printer P port 9100 took nothing more for 100 ms at the close and did not "
         "acknowledge the last 1000 bytes of the job"},
        {"closes without reading", [](Printer&) {}, -1, TL_ERROR_DISCONNECTED,
         "network printer P port 9100 closed the connection before it acknowledged the last "
         "1000 bytes of the job"},
        {"resets while reading",
         [](Printer& p) {
             p.closesWhenShutDown = false;
             p.onLook = [](Printer& q) {
                 q.acknowledge(100);
                 if (q.unacknowledged <= 700) q.resetError = scripted::kReset;
             };
         },
         -1, TL_ERROR_DISCONNECTED, ") before it acknowledged the last "},
        {"resets after acknowledging everything",
         [](Printer& p) {
             p.closesWhenShutDown = false;
             p.onLook = [](Printer& q) {
                 q.acknowledge(q.unacknowledged);
                 q.resetError = scripted::kReset;
             };
         },
         -1, TL_ERROR_DISCONNECTED,
         ") at the close, after its network side acknowledged every byte"},
        {"closes where nothing can be counted", [](Printer& p) { p.counts = false; }, 0,
         TL_ERROR_NONE, ""},
        {"stays open where nothing can be counted",
         [](Printer& p) {
             p.counts = false;
             p.closesWhenShutDown = false;
         },
         -1, TL_ERROR_TIMED_OUT,
         "did not end the connection within 100 ms of the close, and this system cannot tell "
         "whether it took the end of the job"},
    };
    for (const Case& c : cases) {
        auto printer = std::make_shared<Printer>();
        PortPtr port = openPort(printer, kCorking);
        ASSERT_EQ(writeAll(*port, job(1000)), 1000);
        c.printer(*printer);
        clearLastError();
        EXPECT_EQ(port->finish(), c.result) << c.name;
        EXPECT_EQ(lastErrorCode(), c.code) << c.name;
        EXPECT_TRUE(contains(lastMessage(), c.reason)) << c.name << ": " << lastMessage();
        port.reset();
        std::lock_guard<std::mutex> lock(printer->mutex);
        EXPECT_EQ(printer->callsOf("shutdown", "shutdown with input unread"),
                  std::vector<std::string>{"shutdown"})
            << c.name;
    }
}

}  // namespace

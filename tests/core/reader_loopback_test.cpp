// TlQueryStatus, TlWaitPrinted, TlRead and TlClose through the response
// reader, end to end: our driver on loopback against a printer this test
// plays. The printer answers as receipt printers do: each DLE EOT n with
// one byte, a print confirmation request (GS ( H fn 48) with 37 22 id 00
// once it has printed, in the order the requests came.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "TilloroApi.h"
#include "TilloroStreams.h"
#include "loopback.h"
#include "played_printer.h"

namespace {

using Clock = std::chrono::steady_clock;

using played::confirmAnswer;
using played::receipt;
using played::Script;

class PlayedPrinter {
public:
    explicit PlayedPrinter(Script script) : script_(std::move(script)) {
        loopback::startSockets();
        thread_ = std::thread([this] { play(); });
    }
    ~PlayedPrinter() {
        stop_ = true;
        thread_.join();
    }

    StreamHandle open(int timeoutMs = 3000) {
        const std::string address = "tcp://127.0.0.1:" + std::to_string(listener_.port()) +
                                    "?timeout=" + std::to_string(timeoutMs);
        return TlOpenUriA(address.c_str());
    }
    std::string name() const { return "network printer 127.0.0.1:" + std::to_string(listener_.port()); }
    // Sends bytes on the connection from the test's thread.
    void send(const std::string& bytes) {
        for (int i = 0; i < 200 && connection_ == loopback::noSocket; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> lock(sending_);
        loopback::sendAll(connection_, bytes);
    }
    int statusRequests() const { return statusRequests_; }

private:
    void reply(const std::string& bytes) {
        if (bytes.empty()) return;
        std::lock_guard<std::mutex> lock(sending_);
        loopback::sendAll(connection_, bytes);
    }

    void play() {
        const loopback::Socket c = listener_.accept(5000);
        if (c == loopback::noSocket) return;
        connection_ = c;
        played::Responder responder(script_);
        while (!stop_) {
            std::string in;
            const int n = loopback::recvSome(c, in, 20);
            if (n == 0) break;  // the client closed
            if (n < 0) continue;
            bool reset = false;
            reply(responder.received(in, &reset));
            statusRequests_ = responder.statusRequests();
            if (reset) {
                connection_ = loopback::noSocket;
                loopback::resetAndClose(c);
                return;
            }
        }
        loopback::close(c);
    }

    Script script_;
    loopback::Listener listener_;
    std::atomic<loopback::Socket> connection_{loopback::noSocket};
    std::mutex sending_;
    std::atomic<int> statusRequests_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ReaderLoopback : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_FILE), 1); }
};


int writeAll(StreamHandle s, const std::string& bytes) {
    return TlWrite(s, bytes.data(), static_cast<int>(bytes.size()));
}

// A status query between the receipt and the wait: the confirmation's id
// "2626" looks like status bytes, and the answer may arrive just before
// the status answers. The query takes only its answers.
TEST_F(ReaderLoopback, AStatusQueryBetweenReceiptAndWaitLeavesTheConfirmation) {
    for (const bool withStatusAnswer : {false, true}) {
        SCOPED_TRACE(withStatusAnswer ? "answer with the status" : "answer at once");
        Script script;
        if (withStatusAnswer) {
            script.confirm = [](const std::string&, int) { return std::string(); };
            script.status = [](int n) { return n == 1 ? confirmAnswer("2626") + "\x12" : std::string("\x12"); };
        }
        PlayedPrinter printer(script);
        StreamHandle s = printer.open();
        ASSERT_NE(s, nullptr) << TlLastErrorMessage();
        ASSERT_EQ(writeAll(s, receipt("2626")), 27);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TlPrinterStatus status;
        EXPECT_EQ(TlQueryStatus(s, 2000, &status), 4) << TlLastErrorMessage();
        EXPECT_EQ(status.paperOut, 0);
        EXPECT_EQ(status.error, 0);
        EXPECT_EQ(status.raw[1], 0x12);
        EXPECT_EQ(TlWaitPrinted(s, "2626", 2000, nullptr), 1) << TlLastErrorMessage();
        TlClose(s);
    }
}

// Job 1 times out; its answer comes late; job 2 with the same id must not
// be taken as printed on job 1's answer.
TEST_F(ReaderLoopback, AnEarlierAnswerWithTheSameIdDoesNotConfirmANewReceipt) {
    Script script;
    script.confirm = [](const std::string&, int) { return std::string(); };  // answers neither itself
    PlayedPrinter printer(script);
    StreamHandle s = printer.open();
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(writeAll(s, receipt("0001")), 27);
    EXPECT_EQ(TlWaitPrinted(s, "0001", 200, nullptr), 0);
    printer.send(confirmAnswer("0001"));  // job 1's, late
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(writeAll(s, receipt("0001")), 27);
    EXPECT_EQ(TlWaitPrinted(s, "0001", 300, nullptr), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    printer.send(confirmAnswer("0001"));  // job 2's
    EXPECT_EQ(TlWaitPrinted(s, "0001", 2000, nullptr), 1) << TlLastErrorMessage();
    TlClose(s);
}

// What the library does not take is the program's: TlRead returns it in
// the order it came, around the answers the library took.
TEST_F(ReaderLoopback, TheProgramsReadGetsEverythingTheLibraryDidNotTake) {
    Script script;
    const std::string others = std::string("hello", 5) + std::string("\x18\x00\x00\x00", 4) + confirmAnswer("OLD1");
    script.afterFirstBytes = others;
    PlayedPrinter printer(script);
    StreamHandle s = printer.open();
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(writeAll(s, receipt("NEW1")), 27);
    EXPECT_EQ(TlWaitPrinted(s, "NEW1", 2000, nullptr), 1) << TlLastErrorMessage();
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(s, 2000, &status), 4) << TlLastErrorMessage();
    std::string got;
    char buffer[64];
    for (int n; got.size() < others.size() && (n = TlRead(s, buffer, 3)) > 0;) got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(got, others);
    TlClose(s);
}

// A printer whose replies come with bytes the reader does not understand
// (a serial line at the wrong baud rate does that) reports no flag.
TEST_F(ReaderLoopback, AnswersAmongUnreadableBytesSetNoFlag) {
    PlayedPrinter printer(played::garbling(std::string("\x41\x72\x5a", 3)));
    StreamHandle s = printer.open();
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    played::expectUnreadable(s, printer.name(), "unreadable replies");
    TlClose(s);
}

// While it waits, TlWaitPrinted asks the status (or takes what the printer
// pushes) and gives up as soon as the printer cannot print.
TEST_F(ReaderLoopback, TheWaitEndsAsSoonAsThePrinterCannotPrint) {
    struct Case {
        const char* name;
        const char* answers;  // to DLE EOT 1..4; "" : none
        std::string pushed;   // a frame sent after the receipt arrives
        const char* reason;
    };
    const Case cases[] = {
        {"paper out", "\x12\x12\x12\x72", "", "paper out"},
        {"cover open", "\x1a\x16\x12\x12", "", "cover open"},
        {"offline", "\x1a\x12\x12\x12", "", "offline"},
        {"pushed cover open", "", std::string("\x38\x00\x00\x00", 4), "cover open"},
        {"pushed paper end", "", std::string("\x18\x00\x0c\x00", 4), "paper out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        const std::string answers = c.answers;
        script.status = [answers](int n) { return answers.empty() ? std::string() : answers.substr(n - 1, 1); };
        script.confirm = [](const std::string&, int) { return std::string(); };
        script.afterFirstBytes = c.pushed;
        PlayedPrinter printer(script);
        StreamHandle s = printer.open();
        ASSERT_NE(s, nullptr) << TlLastErrorMessage();
        ASSERT_EQ(writeAll(s, receipt("P001")), 27);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(TlWaitPrinted(s, "P001", 10000, nullptr), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // not the whole 10 s
        EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
        EXPECT_EQ(std::string(TlLastErrorMessage()), printer.name() + ": not printed: " + c.reason);
        TlClose(s);
    }
}

TEST_F(ReaderLoopback, TheWholeWaitFitsInItsTimeoutAndIdsAreFourCharacters) {
    Script script;
    script.status = [](int) { return std::string(); };
    script.confirm = [](const std::string&, int) { return std::string(); };
    PlayedPrinter printer(script);
    StreamHandle s = printer.open();
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    for (const char* id : {"12345", "123", ""}) {
        EXPECT_EQ(TlWaitPrinted(s, id, 100, nullptr), -1) << id;
        EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT) << id;
    }
    ASSERT_EQ(writeAll(s, receipt("1234")), 27);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(TlWaitPrinted(s, "1234", 1500, nullptr), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500 + 400));  // its status query included
    EXPECT_EQ(std::string(TlLastErrorMessage()), printer.name() + ": not printed within 1500 ms: no answer");
    EXPECT_GE(printer.statusRequests(), 1);
    TlClose(s);
}

// A wait of 0 looks at what has arrived, and asks the printer nothing.
TEST_F(ReaderLoopback, AWaitOfNoTimeTakesAnAnswerThatHasArrived) {
    PlayedPrinter printer(Script{});
    StreamHandle s = printer.open();
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(writeAll(s, receipt("ZERO")), 27);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(TlWaitPrinted(s, "ZERO", 0, nullptr), 1) << TlLastErrorMessage();
    EXPECT_EQ(TlWaitPrinted(s, "ZERO", 0, nullptr), 0);  // taken already
    EXPECT_EQ(std::string(TlLastErrorMessage()), printer.name() + ": not printed within 0 ms: no answer");
    EXPECT_EQ(printer.statusRequests(), 0);
    TlClose(s);
}

// A reset seen first by the wait's read, or by a write, is reported by the
// close at once, not after the I/O timeout.
TEST_F(ReaderLoopback, AResetSeenByAnyCallIsReportedByTheCloseAtOnce) {
    for (const bool byWrite : {false, true}) {
        SCOPED_TRACE(byWrite ? "seen by a write" : "seen by the wait");
#ifdef _WIN32
        // Wine's recv reports a reset as the end of the stream, where
        // Windows reports WSAECONNRESET: the read cannot tell it there.
        if (!byWrite) continue;
#endif
        Script script;
        script.resetAfterRequest = true;
        PlayedPrinter printer(script);
        StreamHandle s = printer.open(3000);
        ASSERT_NE(s, nullptr) << TlLastErrorMessage();
        ASSERT_EQ(writeAll(s, receipt("RST1")), 27);
        if (byWrite) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::string more(64 << 10, 'x');
            for (int i = 0; i < 20 && writeAll(s, more) == static_cast<int>(more.size()); ++i) {
            }
        } else {
            EXPECT_EQ(TlWaitPrinted(s, "RST1", 2000, nullptr), 0);
            EXPECT_EQ(TlLastError(), TL_ERROR_DISCONNECTED) << TlLastErrorMessage();
        }
        const Clock::time_point start = Clock::now();
        TlClose(s);
        EXPECT_NE(TlLastError(), TL_ERROR_NONE);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << TlLastErrorMessage();
    }
}

// One thread writes a job in pieces while another asks the status, as the
// header allows: both go through the stream's one reader, and every query
// gets its own four answers.
TEST_F(ReaderLoopback, AStatusQueryWhileAnotherThreadWritesAJob) {
    PlayedPrinter printer(Script{});
    StreamHandle s = printer.open();
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const std::string line(200, 'x');
        for (int i = 0; i < 200; ++i) writeAll(s, line);
        writeAll(s, receipt("THRD"));
        writing = false;
    });
    int queries = 0;
    do {
        TlPrinterStatus status;
        EXPECT_EQ(TlQueryStatus(s, 2000, &status), 4) << TlLastErrorMessage();
        EXPECT_EQ(status.paperOut, 0);
        ++queries;
    } while (writing || queries < 3);
    writer.join();
    EXPECT_EQ(TlWaitPrinted(s, "THRD", 2000, nullptr), 1) << TlLastErrorMessage();
    TlClose(s);
}

// A stream class of the program's own (not one of ours, so without a
// reader of its own): the status query and the wait read it through a
// reader of their own, which counts the query's requests.
class ScriptedStream : public TilloroStream {
public:
    bool isOpen() override { return true; }
    void close() override {}
    int write(const char* data, int length) override {
        bool reset = false;
        pending_ += responder_.received(std::string(data, static_cast<size_t>(length)), &reset);
        return length;
    }
    int read(char* buffer, int length) override {
        const int n = std::min(length, static_cast<int>(pending_.size()));
        pending_.copy(buffer, static_cast<size_t>(n));
        pending_.erase(0, static_cast<size_t>(n));
        return n;
    }

private:
    played::Responder responder_{Script{}};
    std::string pending_;
};

TEST_F(ReaderLoopback, AStreamClassOfTheProgramsOwnIsAskedAndWaitedOnToo) {
    ScriptedStream stream;
    TlPrinterStatus status;
    EXPECT_EQ(tilloroQueryStatus(stream, 500, status), 4) << TlLastErrorMessage();
    EXPECT_EQ(status.answered, 0xF);
    const std::string job = receipt("OWN1");
    ASSERT_EQ(stream.write(job.data(), static_cast<int>(job.size())), 27);
    EXPECT_EQ(tilloroWaitPrinted(stream, "OWN1", 500), 1) << TlLastErrorMessage();
}

}  // namespace

// The network back end against printers played on loopback: whole jobs,
// status queries, refused and stalled connects, printers that stop reading
// or reset, close with unread input, parallel streams, descriptor leaks,
// and the reasons failures give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#endif

#include "driver_entries.h"
#include "loopback.h"
#include "test_support.h"

using loopback::Socket;
using ::testing::AllOf;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

namespace {

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs a program of this build (on Windows, one beside this test) with
// args and returns its exit code (-1 if it could not run).
int runProgram(const char* program, const std::vector<std::string>& args) {
#ifdef _WIN32
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    path = path.substr(0, path.find_last_of("\\/") + 1) + program;
    std::vector<const char*> argv{path.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return static_cast<int>(_spawnv(_P_WAIT, path.c_str(), argv.data()));
#else
    std::string command = "'" + std::string(program) + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// A printer on loopback that takes one connection and plays a part in a
// thread of its own. The part receives the accepted socket; the printer
// closes it afterwards.
class Printer {
public:
    using Part = std::function<void(Socket)>;
    // receiveBuffer > 0: the printer's input buffer, in bytes.
    explicit Printer(Part part, bool ipv6 = false, int receiveBuffer = 0) : listener_(ipv6) {
        if (!listener_.ok()) return;
        if (receiveBuffer > 0) listener_.setReceiveBuffer(receiveBuffer);
        thread_ = std::thread([this, part] {
            Socket s = listener_.accept(20000);
            if (s == loopback::noSocket) return;
            part(s);
            loopback::close(s);
        });
    }
    ~Printer() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return listener_.ok(); }
    unsigned short port() const { return listener_.port(); }
    const char* address() const { return listener_.address(); }

private:
    loopback::Listener listener_;
    std::thread thread_;
};

// A one-shot signal from the test to a printer's thread.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Receives until the driver closes; answers each real-time status request
// DLE EOT n with statusByte.
std::string receiveAnsweringStatus(Socket s, char statusByte) {
    std::string all;
    size_t scanned = 0;
    while (loopback::recvSome(s, all, 20000) > 0) {
        for (; scanned + 3 <= all.size(); ++scanned) {
            if (all[scanned] == '\x10' && all[scanned + 1] == '\x04')
                loopback::sendAll(s, std::string(1, statusByte));
        }
    }
    return all;
}

class Network : public BoundToDriver {
protected:
    void SetUp() override {
        BoundToDriver::SetUp();
        loopback::startSockets();
#ifndef _WIN32
        signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the test process
#endif
    }
};

TEST_F(Network, LargeJobArrivesIntactAndInOrder) {
    const std::string job = jobData(8 << 20);
    std::string received;
    Printer printer([&](Socket s) { received = loopback::recvUntilClosed(s, 20000); });
    ASSERT_TRUE(printer.ok());

    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), 5000);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    TlClose(stream);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();  // the printer took it all
    printer.join();
    EXPECT_SAME_BYTES(job, received);
}

struct AddressCase {
    const char* name;
    bool ipv6;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class NetworkAddress : public Network, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(NetworkAddress, StatusQueryIsAnsweredAfterTheReceipt) {
    std::string received;
    Printer printer([&](Socket s) { received = receiveAnsweringStatus(s, '\x16'); }, GetParam().ipv6);
    if (!printer.ok()) GTEST_SKIP() << "no " << GetParam().name << " loopback here";

    const std::string receipt = "\x1b@Thank you\n\x1dV\x01";
    const std::string query = "\x10\x04\x01";
    StreamHandle stream = TlOpenNet2(printer.address(), printer.port());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(TlWrite(stream, receipt.data(), static_cast<int>(receipt.size())),
              static_cast<int>(receipt.size()));
    EXPECT_EQ(TlWrite(stream, query.data(), 3), 3);
    char status[16] = {};
    EXPECT_EQ(TlRead(stream, status, sizeof status), 1);
    EXPECT_EQ(status[0], '\x16');
    TlClose(stream);
    printer.join();
    EXPECT_EQ(received, receipt + query);
}

INSTANTIATE_TEST_SUITE_P(Loopback, NetworkAddress,
                         ::testing::Values(AddressCase{"IPv4", false}, AddressCase{"IPv6", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A job written line by line, with a status query after every stretch of
// it. Small writes may be held back to join into full segments, but a query
// must leave as soon as its answer is awaited: held for the acknowledgement
// of the job (a delayed ACK takes 40 ms or more), it would not be answered
// within the 30 ms read timeout. Some late answers on a busy machine are
// tolerated, never a late answer nearly every time.
TEST_F(Network, StatusQueriesBetweenSmallWritesAreAnsweredWithinTheReadTimeout) {
    constexpr int kQueries = 20;
    constexpr int kLinesPerQuery = 64;
    constexpr int kReadTimeoutMs = 30;
    std::string received;
    Printer printer([&](Socket s) { received = receiveAnsweringStatus(s, '\x12'); });
    ASSERT_TRUE(printer.ok());
    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), kReadTimeoutMs);
    ASSERT_NE(stream, nullptr);

    const std::string query = "\x10\x04\x01";
    std::string expected;
    int late = 0;
    for (int q = 0; q < kQueries; ++q) {
        for (int i = 0; i < kLinesPerQuery; ++i) {
            const std::string line = "line " + std::to_string(q * kLinesPerQuery + i) +
                                     " of a receipt printed line by line, ending in\n";
            ASSERT_EQ(TlWrite(stream, line.data(), static_cast<int>(line.size())),
                      static_cast<int>(line.size()));
            expected += line;
        }
        ASSERT_EQ(TlWrite(stream, query.data(), 3), 3);
        expected += query;
        char status = 0;
        int n = TlRead(stream, &status, 1);
        if (n == 0) ++late;
        for (auto start = Clock::now(); n == 0 && msSince(start) < 10000;)
            n = TlRead(stream, &status, 1);
        ASSERT_EQ(n, 1) << "query " << q << " was never answered";
        EXPECT_EQ(status, '\x12');
    }
    TlClose(stream);
    printer.join();
    // A stall behind the acknowledgement makes nearly every answer late; a
    // busy machine makes a few late. Under the sanitizers everything runs
    // many times slower, so only the bytes are checked there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(late, kQueries / 2) << "status queries waited for the acknowledgement of the job";
#endif
    EXPECT_SAME_BYTES(expected, received);
}

// Small writes in a row may be held back to leave in full segments, but
// never for good: with the stream left open, no read and no close, the
// printer still gets every line within moments, and a large write after
// them goes whole.
TEST_F(Network, HeldBackSmallWritesStillReachThePrinterWithoutAReadOrClose) {
    std::string lines;
    for (int i = 0; i < 10; ++i) lines += "line " + std::to_string(i) + " of a receipt\n";
    const std::string large = jobData(256 << 10);
    std::string received;
    Gate allLines;
    Printer printer([&](Socket s) {
        while (received.size() < lines.size() && loopback::recvSome(s, received, 10000) > 0) {
        }
        allLines.open();
        received += loopback::recvUntilClosed(s, 20000);
    });
    ASSERT_TRUE(printer.ok());
    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), 5000);
    ASSERT_NE(stream, nullptr);
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find('\n', at) + 1;
        ASSERT_EQ(TlWrite(stream, lines.data() + at, static_cast<int>(end - at)),
                  static_cast<int>(end - at));
        at = end;
    }
    allLines.wait();  // the printer's own bound: 10 s without the rest, then it gives up
    EXPECT_SAME_BYTES(lines, received.substr(0, lines.size()));
    EXPECT_EQ(TlWrite(stream, large.data(), static_cast<int>(large.size())),
              static_cast<int>(large.size()));
    TlClose(stream);
    printer.join();
    EXPECT_SAME_BYTES(lines + large, received);
}

TEST_F(Network, ReadReturnsWhatArrivedThenZeroOnTimeoutThenMinusOneWhenClosed) {
    Gate hangUp;
    Printer printer([&](Socket s) {
        loopback::sendAll(s, "OK");
        hangUp.wait();
    });
    ASSERT_TRUE(printer.ok());
    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), 300);
    ASSERT_NE(stream, nullptr);

    std::string got;
    char buffer[64];
    for (int i = 0; i < 10 && got.size() < 2; ++i) {
        int n = TlRead(stream, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "OK");
    EXPECT_EQ(TlRead(stream, buffer, sizeof buffer), 0);  // nothing more within 300 ms
    hangUp.open();
    printer.join();
    EXPECT_EQ(TlRead(stream, buffer, sizeof buffer), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_DISCONNECTED);
    EXPECT_THAT(TlLastErrorMessage(),
                HasSubstr("network printer 127.0.0.1:" + std::to_string(printer.port()) +
                          " closed the connection"));
    TlClose(stream);
}

// A status query waits for the query's own time, not the stream's I/O
// timeout, for a printer that says nothing.
TEST_F(Network, StatusQueryOnASilentPrinterEndsAfterItsOwnTimeout) {
    Gate done;
    Printer printer([&](Socket) { done.wait(); });
    ASSERT_TRUE(printer.ok());
    const std::string uri = "tcp://127.0.0.1:" + std::to_string(printer.port()) + "?timeout=5000";
    StreamHandle stream = TlOpenUriA(uri.c_str());
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    TlPrinterStatus status{};
    auto start = Clock::now();
    EXPECT_EQ(TlQueryStatus(stream, 300, &status), 0);
    const long long took = msSince(start);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 3000) << "the query waited for the stream's 5000 ms";
    done.open();
    TlClose(stream);
    printer.join();
}

TEST_F(Network, RefusedConnectionFailsWithoutWaitingForTheTimeout) {
    const unsigned short port = loopback::unusedPort();
    auto start = Clock::now();
    EXPECT_EQ(TlOpenNet3("127.0.0.1", port, 20000), nullptr);
    EXPECT_LT(msSince(start), 10000);
    EXPECT_EQ(TlLastError(), TL_ERROR_REFUSED);
    EXPECT_STREQ(TlLastErrorMessage(),
                 ("network printer 127.0.0.1:" + std::to_string(port) +
                  " refused the connection: is " + std::to_string(port) +
                  " the printer's raw port (usually 9100)?")
                     .c_str());
}

// On the usual port the hint does not ask whether it is the usual port.
TEST_F(Network, ARefusalOnPort9100AsksWhetherTheRawPortIsOn) {
    StreamHandle stream = TlOpenNet3("127.0.0.1", 9100, 2000);
    if (stream) {
        TlClose(stream);
        GTEST_SKIP() << "something listens on port 9100 of this machine";
    }
    ASSERT_EQ(TlLastError(), TL_ERROR_REFUSED) << TlLastErrorMessage();
    EXPECT_STREQ(TlLastErrorMessage(),
                 "network printer 127.0.0.1:9100 refused the connection: is the printer's raw "
                 "port (9100) turned on in its network settings?");
}

// Addresses are numeric: anything else fails, even with a printer listening.
class NetworkBadAddress : public Network, public ::testing::WithParamInterface<const char*> {};

TEST_P(NetworkBadAddress, OpenFails) {
    Printer printer([](Socket) {});
    ASSERT_TRUE(printer.ok());
    EXPECT_EQ(TlOpenNet3(GetParam(), printer.port(), 2000), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT) << TlLastErrorMessage();
    // Let the printer's accept end: connect once properly.
    StreamHandle stream = TlOpenNet3("127.0.0.1", printer.port(), 2000);
    EXPECT_NE(stream, nullptr);
    TlClose(stream);
}

// The old shorthand forms of 127.0.0.1 are refused, not connected.
INSTANTIATE_TEST_SUITE_P(Table, NetworkBadAddress,
                         ::testing::Values("", "printer.invalid", "256.1.1.1", "127.0.0.1:9100",
                                           "::1::2", "[::1]", "127.1", "127.0.1", "2130706433",
                                           "0x7f.0.0.1", "0x7f000001"));

TEST_F(Network, ZeroPaddedOctetsReachTheDecimalHost) {
    for (const char* padded : {"127.000.000.001", "127.0.0.01", "127.00.0.001"}) {
        SCOPED_TRACE(padded);
        std::string received;
        Printer printer([&](Socket s) { received = loopback::recvUntilClosed(s, 20000); });
        ASSERT_TRUE(printer.ok());
        StreamHandle stream = TlOpenNet3(padded, printer.port(), 2000);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(TlWrite(stream, "ok", 2), 2);
        TlClose(stream);
        printer.join();
        EXPECT_EQ(received, "ok");
    }
}

TEST_F(Network, PortZeroAndOutOfRangePortsFail) {
    EXPECT_EQ(TlOpenNet3("127.0.0.1", 0, 1000), nullptr);
    EXPECT_EQ(ConnectNetPortByIp("127.0.0.1", 65536, 1000), -1);
    EXPECT_EQ(ConnectNetPortByIp(nullptr, 9100, 1000), -1);
}

TEST_F(Network, ConnectToAFullAcceptQueueGivesUpAfterTheTimeout) {
    loopback::Listener listener(false, 0);
    ASSERT_TRUE(listener.ok());
    // Connect without accepting until the queue takes no more.
    std::vector<Socket> fillers;
    bool full = false;
    for (int i = 0; i < 32 && !full; ++i) {
        fillers.push_back(loopback::startConnect(listener.port()));
        full = !loopback::connectedWithin(fillers.back(), 1000);
    }
    ASSERT_TRUE(full) << "the accept queue never filled";

    auto start = Clock::now();
    EXPECT_EQ(TlOpenNet3("127.0.0.1", listener.port(), 400), nullptr);
    const long long took = msSince(start);
    EXPECT_GE(took, 350);    // it waited for the connect ...
    EXPECT_LT(took, 10000);  // ... and then gave up
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_STREQ(TlLastErrorMessage(), ("no answer from network printer 127.0.0.1:" +
                                        std::to_string(listener.port()) +
                                        " within 400 ms: is it on and on this network?")
                                           .c_str());
    for (Socket s : fillers) loopback::close(s);
}

TEST_F(Network, WriteToAPrinterThatStopsReadingComesBack) {
    Gate done;
    Printer printer([&](Socket s) {
        loopback::setReceiveBuffer(s, 4096);
        done.wait();
    });
    ASSERT_TRUE(printer.ok());
    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), 300);
    ASSERT_NE(stream, nullptr);

    // Each write hands over what the buffers take and comes back; once they
    // are full, one hands over nothing and says so.
    const std::string job = jobData(1 << 20);
    long long handedOver = 0;
    int result = 0;
    for (int i = 0; i < 200 && result != -1; ++i) {
        result = TlWrite(stream, job.data(), static_cast<int>(job.size()));
        ASSERT_TRUE(result == -1 || (result > 0 && result <= static_cast<int>(job.size()))) << result;
        if (result > 0) handedOver += result;
    }
    EXPECT_EQ(result, -1);
    EXPECT_GT(handedOver, 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_THAT(TlLastErrorMessage(),
                AllOf(HasSubstr("the printer took no data for 300 ms"),
                      HasSubstr("(tilloro status tcp://127.0.0.1:" + std::to_string(printer.port()) +
                                ")")));
    done.open();
    printer.join();
    TlClose(stream);
}

TEST_F(Network, PrinterResetIsAFailedWriteNotASignal) {
    Printer printer([&](Socket s) {
        std::string some;
        loopback::recvSome(s, some, 10000);
        loopback::resetAndClose(s);
    });
    ASSERT_TRUE(printer.ok());
    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), 1000);
    ASSERT_NE(stream, nullptr);

    const std::string chunk = jobData(64 << 10);
    int result = 0;
    for (int i = 0; i < 200 && result != -1; ++i) {
        result = TlWrite(stream, chunk.data(), static_cast<int>(chunk.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, -1);
    char buffer[8];
    EXPECT_EQ(TlRead(stream, buffer, sizeof buffer), -1);
    TlClose(stream);
    printer.join();
#ifndef _WIN32
    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);  // the driver changed no disposition
#endif
}

TEST_F(Network, CloseRightAfterALargeWriteDeliversEverythingDespiteUnreadStatus) {
    const std::string job = jobData(6 << 20, 7);
    std::string received;
    Printer printer([&](Socket s) {
        loopback::sendAll(s, "\x12\x12\x12");  // status nobody will read
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        received = loopback::recvUntilClosed(s, 20000);
    });
    ASSERT_TRUE(printer.ok());
    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), 5000);
    ASSERT_NE(stream, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the status is in
    ASSERT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    TlClose(stream);
    printer.join();
    EXPECT_SAME_BYTES(job, received);
}

TEST_F(Network, CloseIsBoundedWhileThePrinterKeepsSending) {
    constexpr int kTimeoutMs = 500;
    Gate flooding;
    Printer printer([&](Socket s) {
        flooding.open();
        loopback::floodUntilClosed(s, 30000);
    });
    ASSERT_TRUE(printer.ok());
    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), kTimeoutMs);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(TlWrite(stream, "job\n", 4), 4);
    flooding.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the flood is in full swing
    auto start = Clock::now();
    TlClose(stream);
    EXPECT_LT(msSince(start), 6 * kTimeoutMs);
    printer.join();
}

// A printer that reads slowly but never stops: each write and the close
// wait as long as it keeps taking bytes, and the close returns only once
// it has taken the whole job. At the slower pace the last bytes of the job
// take longer than the timeout to go.
struct SteadyReader {
    const char* name;
    size_t jobBytes;
    int msPer8KiB;
};
void PrintTo(const SteadyReader& r, std::ostream* os) { *os << r.name; }

class NetworkSlowPrinter : public Network, public ::testing::WithParamInterface<SteadyReader> {};

TEST_P(NetworkSlowPrinter, GetsWholeWritesAndCloseWaitsForIt) {
    constexpr int kTimeoutMs = 300;
    constexpr size_t kPieceBytes = 8 << 10;
    const SteadyReader pace = GetParam();
    const std::string job = jobData(pace.jobBytes, 11);
    std::string received;
    std::atomic<size_t> receivedBytes{0};
    Printer printer([&](Socket s) {
        loopback::setReceiveBuffer(s, 64 << 10);  // a printer's small input buffer
        for (;;) {
            std::string piece;
            if (loopback::recvSome(s, piece, 20000) <= 0) break;
            received += piece;
            receivedBytes = received.size();
            const size_t pieces = (piece.size() + kPieceBytes - 1) / kPieceBytes;
            std::this_thread::sleep_for(std::chrono::milliseconds(pace.msPer8KiB) * static_cast<int>(pieces));
        }
    });
    ASSERT_TRUE(printer.ok());
    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), kTimeoutMs);
    ASSERT_NE(stream, nullptr);
    const int half = static_cast<int>(pace.jobBytes / 2);
    EXPECT_EQ(TlWrite(stream, job.data(), half), half);
    EXPECT_EQ(TlWrite(stream, job.data() + half, half), half);
    TlClose(stream);
    EXPECT_EQ(receivedBytes.load(), pace.jobBytes);  // the close returned after the job went
    printer.join();
    EXPECT_SAME_BYTES(job, received);
}

// Winsock cannot tell how much the printer took, only when room appears,
// which at the slower pace comes in steps longer than the timeout.
const SteadyReader kPaces[] = {
    {"About1500kBps", 3 << 20, 5},
#ifndef _WIN32
    {"About400kBps", 1 << 20, 20},
#endif
};
INSTANTIATE_TEST_SUITE_P(Paces, NetworkSlowPrinter, ::testing::ValuesIn(kPaces),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Network, OneThreadReadsStatusWhileAnotherWritesTheJob) {
    constexpr size_t statusBytes = 64;
    const std::string job = jobData(8 << 20, 9);
    std::string received;
    Printer printer([&](Socket s) {
        // Reports its status after each piece of the job it takes (the job
        // comes in far more than statusBytes pieces of at most 64 KiB).
        size_t reported = 0;
        while (loopback::recvSome(s, received, 20000) > 0)
            if (reported < statusBytes && loopback::sendAll(s, "\x12")) ++reported;
    });
    ASSERT_TRUE(printer.ok());
    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), 5000);
    ASSERT_NE(stream, nullptr);

    std::string status;
    std::thread reader([&] {
        char buffer[16];
        while (status.size() < statusBytes) {
            int n = TlRead(stream, buffer, sizeof buffer);
            if (n <= 0) break;
            status.append(buffer, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    reader.join();
    TlClose(stream);
    printer.join();
    EXPECT_EQ(status, std::string(statusBytes, '\x12'));
    EXPECT_SAME_BYTES(job, received);
}

TEST_F(Network, ManyStreamsInParallelEachDeliverTheirJob) {
    constexpr int streams = 16;
    loopback::Listener listener(false, streams);
    ASSERT_TRUE(listener.ok());
    std::vector<std::string> received(streams);
    std::thread printerSide([&] {
        std::vector<std::thread> readers;
        for (int i = 0; i < streams; ++i) {
            Socket s = listener.accept(20000);
            if (s == loopback::noSocket) break;
            readers.emplace_back([s, &slot = received[static_cast<size_t>(i)]] {
                slot = loopback::recvUntilClosed(s, 20000);
                loopback::close(s);
            });
        }
        for (auto& r : readers) r.join();
    });

    std::vector<std::thread> clients;
    std::atomic<int> written{0};
    for (int i = 0; i < streams; ++i) {
        clients.emplace_back([&, i] {
            const std::string job = jobData(256 << 10, static_cast<std::uint32_t>(100 + i));
            StreamHandle stream = TlOpenNet3("127.0.0.1", listener.port(), 5000);
            if (!stream) return;
            if (TlWrite(stream, job.data(), static_cast<int>(job.size())) == static_cast<int>(job.size()))
                ++written;
            TlClose(stream);
        });
    }
    for (auto& c : clients) c.join();
    printerSide.join();
    EXPECT_EQ(written.load(), streams);

    // Connections are accepted in any order: match jobs by content.
    std::vector<std::string> expected;
    for (int i = 0; i < streams; ++i) expected.push_back(jobData(256 << 10, static_cast<std::uint32_t>(100 + i)));
    std::sort(expected.begin(), expected.end());
    std::sort(received.begin(), received.end());
    EXPECT_TRUE(expected == received);
}

#ifndef _WIN32
size_t openDescriptors() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

TEST_F(Network, OpenCloseCyclesLeakNoDescriptors) {
    constexpr int cycles = 200;
    loopback::Listener listener;
    ASSERT_TRUE(listener.ok());
    std::thread printerSide([&] {
        for (int i = 0; i <= cycles; ++i) {
            Socket s = listener.accept(20000);
            if (s == loopback::noSocket) return;
            loopback::recvUntilClosed(s, 20000);
            loopback::close(s);
        }
    });
    auto cycle = [&] {
        StreamHandle stream = TlOpenNet3("127.0.0.1", listener.port(), 5000);
        if (!stream) return false;
        bool ok = TlWrite(stream, "job\n", 4) == 4;
        TlClose(stream);
        return ok;
    };
    ASSERT_TRUE(cycle());  // first use: the library settles its own state
    const size_t before = openDescriptors();
    int good = 0;
    for (int i = 0; i < cycles; ++i) good += cycle() ? 1 : 0;
    printerSide.join();
    EXPECT_EQ(good, cycles);
    EXPECT_EQ(openDescriptors(), before);
}
#endif

// The driver's own entries, without TilloroEx in between.
TEST_F(Network, ServiceEntriesAreHarmlessToRepeatAndDoNotCutOpenConnections) {
    std::string received;
    Printer printer([&](Socket s) { received = loopback::recvUntilClosed(s, 20000); });
    ASSERT_TRUE(printer.ok());

    InitNetSev();
    InitNetSev();
    CloseNetServ();
    CloseNetServ();
    CloseNetServ();
    InitNetSev();
    int handle = ConnectNetPortByIp(printer.address(), printer.port(), 2000);
    ASSERT_GE(handle, 0);
    CloseNetServ();  // the open connection keeps working
    EXPECT_EQ(WriteToNetPort(handle, "abc", 3), 3);
    CloseNetPor(handle);
    printer.join();
    EXPECT_EQ(received, "abc");
}

TEST_F(Network, EntriesRefuseBadHandlesAndArguments) {
    Printer printer([&](Socket s) { loopback::recvUntilClosed(s, 20000); });
    ASSERT_TRUE(printer.ok());
    InitNetSev();
    int handle = ConnectNetPortByIp(printer.address(), printer.port(), 2000);
    ASSERT_GE(handle, 0);
    char buffer[4];

    EXPECT_EQ(WriteToNetPort(handle, "x", 0), 0);
    EXPECT_EQ(ReadFromNetPort(handle, buffer, 0), 0);
    EXPECT_EQ(WriteToNetPort(handle, nullptr, 1), -1);
    EXPECT_EQ(ReadFromNetPort(handle, nullptr, 1), -1);
    EXPECT_EQ(WriteToNetPort(handle, "x", -1), -1);
    EXPECT_EQ(WriteToNetPort(-1, "x", 1), -1);
    EXPECT_EQ(WriteToNetPort(handle + 1000, "x", 1), -1);
    EXPECT_EQ(WriteCom(handle, "x", 1), -1);  // a network handle is no serial one
    CloseNetPor(handle);
    EXPECT_EQ(WriteToNetPort(handle, "x", 1), -1);
    EXPECT_EQ(ReadFromNetPort(handle, buffer, 1), -1);
    CloseNetPor(handle);  // closing twice does nothing
    printer.join();
    CloseNetServ();
}

// The close is where a lost job shows: a printer that resets after
// reading part of it, or stops reading, fails the close with a reason,
// even where (Winsock without SIO_TCP_INFO) the system cannot count what
// it acknowledged. (There a job small enough to go into the socket whole
// before the reset is the one case left unseen, as Wine may report a
// reset it has seen already as an orderly close: the job here is larger.)
TEST_F(Network, ACloseThatCannotConfirmTheJobSaysWhy) {
    struct Case {
        const char* name;
        bool reset;  // else the printer stops reading until the close gave up
    };
    const Case cases[] = {{"reset after 1000 bytes", true}, {"stops reading", false}};
    const std::string job = jobData(1 << 20, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate closed;
        Printer printer(
            [&](Socket s) {
                std::string some;
                while (some.size() < 1000 && loopback::recvSome(s, some, 10000) > 0) {
                }
                if (c.reset)
                    loopback::resetOnClose(s);
                else
                    closed.wait();
            },
            false, 4096);
        ASSERT_TRUE(printer.ok());
        StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), 300);
        ASSERT_NE(stream, nullptr);
        TlWrite(stream, job.data(), static_cast<int>(job.size()));  // the reset may cut it short
        if (c.reset) printer.join();
        TlClose(stream);
        const int code = TlLastError();
        const std::string why = TlLastErrorMessage();
        closed.open();
        printer.join();
        EXPECT_NE(code, TL_ERROR_NONE);
        if (!c.reset) {
            EXPECT_EQ(code, TL_ERROR_TIMED_OUT);
        }
        EXPECT_THAT(why, HasSubstr("network printer 127.0.0.1:" + std::to_string(printer.port())));
    }
}

// A closed handle's number is not handed out to the next open, so a stale
// write fails instead of reaching the other printer.
TEST_F(Network, AClosedHandleIsNotReusedByTheNextOpen) {
    std::string second;
    Printer first([](Socket s) { loopback::recvUntilClosed(s, 20000); });
    Printer other([&](Socket s) { second = loopback::recvUntilClosed(s, 20000); });
    ASSERT_TRUE(first.ok() && other.ok());
    InitNetSev();
    const int stale = ConnectNetPortByIp(first.address(), first.port(), 2000);
    ASSERT_GE(stale, 0);
    CloseNetPor(stale);
    const int handle = ConnectNetPortByIp(other.address(), other.port(), 2000);
    ASSERT_GE(handle, 0);
    EXPECT_NE(handle, stale);
    EXPECT_EQ(WriteToNetPort(stale, "stale", 5), -1);
    char why[256] = {};
    EXPECT_EQ(GetLastErrorInfo(why, sizeof why), TL_ERROR_BAD_ARGUMENT);
    EXPECT_THAT(why, HasSubstr("no open network handle " + std::to_string(stale)));
    EXPECT_EQ(WriteToNetPort(handle, "job", 3), 3);
    CloseNetPor(handle);
    other.join();
    first.join();
    CloseNetServ();
    EXPECT_EQ(second, "job");
}

// Closing from another thread while a write waits for a printer that
// takes nothing: the write comes back at once with what it handed over,
// long before its own timeout, and says why.
TEST_F(Network, ACloseFromAnotherThreadCutsAWaitingWriteShort) {
    constexpr int kTimeoutMs = 20000;
    Gate closing;
    Printer printer([&](Socket s) {
        loopback::setReceiveBuffer(s, 4096);
        closing.wait();
        loopback::recvUntilClosed(s, 20000);
    });
    ASSERT_TRUE(printer.ok());
    InitNetSev();
    const int handle = ConnectNetPortByIp(printer.address(), printer.port(), kTimeoutMs);
    ASSERT_GE(handle, 0);
    const std::string job = jobData(8 << 20, 5);
    std::string why;
    auto writer = std::async(std::launch::async, [&] {
        const int sent = WriteToNetPort(handle, job.data(), static_cast<int>(job.size()));
        char reason[256] = {};
        GetLastErrorInfo(reason, sizeof reason);
        why = reason;
        return sent;
    });
    // The write waits once the buffers are full (it cannot finish: the
    // printer reads nothing until the close begins).
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    closing.open();
    CloseNetPor(handle);
    // A failure guard, far below the write's own timeout.
    ASSERT_EQ(writer.wait_for(std::chrono::milliseconds(kTimeoutMs / 2)), std::future_status::ready);
    const int sent = writer.get();
    EXPECT_LT(sent, static_cast<int>(job.size()));
    EXPECT_THAT(why, HasSubstr("the stream was closed while this write waited"));
    printer.join();
    CloseNetServ();
}

// A program that ends with streams open to printers that read nothing does
// not wait on them: it hands what it wrote to the system, which delivers
// it, and exits. (It used to close each one gracefully in turn, up to a
// timeout each.)
TEST_F(Network, AProgramExitingWithStreamsOpenDoesNotWaitOnThePrinters) {
    constexpr int kStreams = 5;
    constexpr int kTimeoutMs = 3000;
    constexpr int kJobBytes = 32 << 10;
    loopback::Listener listener(false, kStreams);
    ASSERT_TRUE(listener.ok());
    std::vector<Socket> accepted;
    std::thread acceptor([&] {
        for (int i = 0; i < kStreams; ++i) {
            Socket s = listener.accept(20000);
            if (s == loopback::noSocket) break;
            accepted.push_back(s);  // read only after the program ended
        }
    });
    const std::vector<std::string> args = {driverFile(), listener.address(),
                                           std::to_string(listener.port()),
                                           std::to_string(kTimeoutMs), std::to_string(kStreams),
                                           std::to_string(kJobBytes)};
    auto start = Clock::now();
    const int exitCode = runProgram(EXIT_WITH_STREAMS, args);
    const long long took = msSince(start);
    acceptor.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_LT(took, kStreams * kTimeoutMs / 2);  // a failure guard: it used to take 5 timeouts
    ASSERT_EQ(accepted.size(), static_cast<size_t>(kStreams));
    for (Socket s : accepted) {
        EXPECT_EQ(loopback::recvUntilClosed(s, 10000).size(), static_cast<size_t>(kJobBytes));
        loopback::close(s);
    }
}

#ifdef __linux__
// The socket of ours that is connected to port (the driver's).
int clientSocketTo(unsigned short port) {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    int found = -1;
    while (dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (fd > 2 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            found = fd;
    }
    closedir(fds);
    return found;
}

bool corked(int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    return getsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, &length) == 0 && on != 0;
}

// While a status read waits for its answer (in one thread), small writes
// of the job (in another) are not held back by TCP_CORK: the request and
// everything after it leave at once instead of within the cork's 200 ms.
TEST_F(Network, SmallWritesWhileAReadWaitsAreNotHeldBack) {
    const std::string lines = "line 1 of the receipt\nline 2\nline 3\n";
    Gate checked;
    std::string received;
    Printer printer([&](Socket s) {
        while (received.size() < 3 + lines.size() && loopback::recvSome(s, received, 10000) > 0) {
        }
        checked.wait();
        loopback::sendAll(s, "\x12");
        received += loopback::recvUntilClosed(s, 20000);
    });
    ASSERT_TRUE(printer.ok());
    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), 10000);
    ASSERT_NE(stream, nullptr);
    const int fd = clientSocketTo(printer.port());
    ASSERT_GE(fd, 0);
    std::atomic<bool> answered{false};
    std::thread status([&] {
        char reply = 0;
        if (TlWrite(stream, "\x10\x04\x01", 3) == 3 && TlRead(stream, &reply, 1) == 1) answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // mostly, the read waits by now
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find('\n', at) + 1;
        ASSERT_EQ(TlWrite(stream, lines.data() + at, static_cast<int>(end - at)),
                  static_cast<int>(end - at));
        at = end;
    }
    // Until the read has begun the lines may be held; once it waits, none
    // is. Nothing else happens on the stream meanwhile.
    bool released = !corked(fd);
    for (auto start = Clock::now(); !released && msSince(start) < 5000;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        released = !corked(fd);
    }
    EXPECT_TRUE(released) << "the socket held segments back while a read waited";
    checked.open();
    status.join();
    EXPECT_TRUE(answered.load());
    TlClose(stream);
    printer.join();
}
#endif

}  // namespace

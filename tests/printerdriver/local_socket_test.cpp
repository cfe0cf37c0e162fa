// The local socket transport (unix:PATH) end to end: our driver's address
// entries and TilloroEx's TlOpenUriA against a daemon this test plays on a
// real Unix-domain stream socket in a directory of its own. The daemon
// behaves as the kernel lets a real one: it reads what it wants, answers
// DLE EOT, and closes with or without reading the rest (a close with bytes
// unread resets the connection).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "TilloroApi.h"
#include "driver_entries.h"
#include "local_daemon.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using local::LocalDaemon;
using local::readToTheEnd;
using local::waitForBytes;

std::string lastDriverError() {
    char message[512] = {};
    GetLastErrorInfo(message, sizeof message);
    return message;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes a job through the address entries and says how the close went.
int writeAndClose(const std::string& address, const std::string& job) {
    const int handle = OpenAddress(address.c_str(), 0);
    EXPECT_GE(handle, 0) << lastDriverError();
    if (handle < 0) return -2;
    EXPECT_EQ(WriteStream(handle, job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()))
        << lastDriverError();
    return CloseStream(handle);
}

TEST(LocalSocket, AJobReachesTheDaemonByteForByteAndTheCloseSaysSo) {
    LocalDaemon daemon([](int fd, LocalDaemon& d) { readToTheEnd(fd, d, 1); });
    // More than the socket buffers hold, so the writes wait for the daemon,
    // in pieces no larger than a send may take.
    const std::string job = jobData(256 << 10);
    EXPECT_EQ(writeAndClose(daemon.address(), job), 0) << lastDriverError();
    daemon.waitServed();
    EXPECT_SAME_BYTES(job, daemon.received);
}

// The close-result rules, in the daemon's words.
TEST(LocalSocket, TheCloseTellsWhatTheDaemonDidWithTheJob) {
    const struct Case {
        const char* name;
        LocalDaemon::Serve serve;
        bool waitServed;  // the daemon's close comes before ours
        int result;
        int code;
        const char* reason;
    } cases[] = {
        {"read all, closed", [](int fd, LocalDaemon& d) { readToTheEnd(fd, d); }, false, 0, TL_ERROR_NONE, ""},
        {"read all, kept the connection open",
         [](int fd, LocalDaemon& d) {
             waitForBytes(fd, d);
             char buffer[256];
             d.received.assign(buffer, static_cast<size_t>(read(fd, buffer, sizeof buffer)));
             while (!d.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         },
         false, 0, TL_ERROR_NONE, ""},
        {"closed without reading", [](int fd, LocalDaemon& d) { waitForBytes(fd, d); }, true, -1,
         TL_ERROR_DISCONNECTED,
         ") before it read the end of the job: it may not have printed"},
        {"read nothing, kept the connection open",
         [](int, LocalDaemon& d) {
             while (!d.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         },
         false, -1, TL_ERROR_TIMED_OUT,
         "took nothing more for 300 ms at the close and did not read the end of the job"},
        // Its end of the stream is no sign it read ours.
        {"shut its side without reading",
         [](int fd, LocalDaemon& d) {
             waitForBytes(fd, d);
             shutdown(fd, SHUT_WR);
             while (!d.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         },
         false, -1, TL_ERROR_DISCONNECTED,
         "closed the connection before it read the end of the job: it may not have printed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalDaemon daemon(c.serve);
        const int handle = OpenAddress(daemon.address("?timeout=300").c_str(), 0);
        ASSERT_GE(handle, 0) << lastDriverError();
        ASSERT_EQ(WriteStream(handle, "receipt", 7), 7) << lastDriverError();
        if (c.waitServed) daemon.waitServed();
        const auto start = Clock::now();
        EXPECT_EQ(CloseStream(handle), c.result);
        const std::string reason = lastDriverError();
        EXPECT_EQ(GetLastErrorInfo(nullptr, 0), c.code) << reason;
        EXPECT_TRUE(contains(reason, c.reason)) << reason;
        EXPECT_TRUE(c.result != 0 || reason.empty()) << reason;
        EXPECT_FALSE(contains(reason, "acknowledg")) << reason;  // no TCP words
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    }
}

TEST(LocalSocket, ADaemonThatIsNotThereIsNamedWithTheRemedy) {
    LocalDaemon gone([](int, LocalDaemon&) {});
    const std::string missing = "unix:" + gone.path() + ".missing";
    EXPECT_EQ(OpenAddress(missing.c_str(), 0), -1);
    EXPECT_EQ(GetLastErrorInfo(nullptr, 0), TL_ERROR_NOT_FOUND);
    EXPECT_EQ(lastDriverError(), "local socket " + gone.path() +
                                     ".missing does not exist: is the daemon that serves it running?");

    // A socket file left behind by a daemon that stopped: nothing listens.
    char dir[] = "/tmp/tlx-local-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/stale.sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    path.copy(at.sun_path, sizeof at.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    close(fd);
    EXPECT_EQ(OpenAddress(("unix:" + path).c_str(), 0), -1);
    EXPECT_EQ(GetLastErrorInfo(nullptr, 0), TL_ERROR_REFUSED);
    EXPECT_TRUE(contains(lastDriverError(), "refused the connection")) << lastDriverError();
    unlink(path.c_str());
    rmdir(dir);

    const std::string tooLong = "unix:/tmp/" + std::string(200, 'x');
    EXPECT_EQ(OpenAddress(tooLong.c_str(), 0), -1);
    EXPECT_EQ(GetLastErrorInfo(nullptr, 0), TL_ERROR_BAD_ARGUMENT);
    EXPECT_TRUE(contains(lastDriverError(), "the path is longer than the 107 bytes")) << lastDriverError();
}

// Through TilloroEx: the address opens, a status query is answered through
// the local socket's own transport number, and the close's outcome is the
// stream's last error.
class LocalSocketThroughTilloroEx : public BoundToDriver {};

TEST_F(LocalSocketThroughTilloroEx, OpensQueriesStatusAndClosesHonestly) {
    LocalDaemon daemon([](int fd, LocalDaemon& d) { readToTheEnd(fd, d); });
    StreamHandle s = TlOpenUriA(daemon.address().c_str());
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(s, 2000, &status), 4) << TlLastErrorMessage();
    EXPECT_EQ(status.paperOut, 0);
    EXPECT_EQ(status.error, 0);
    EXPECT_EQ(TlWrite(s, "\x1b@hello\n", 8), 8) << TlLastErrorMessage();
    TlClose(s);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();
    daemon.waitServed();
    EXPECT_TRUE(contains(daemon.received, "\x1b@hello\n"));

    LocalDaemon unread([](int fd, LocalDaemon& d) { waitForBytes(fd, d); });
    s = TlOpenUriA(unread.address().c_str());
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    EXPECT_EQ(TlWrite(s, "receipt", 7), 7);
    unread.waitServed();
    TlClose(s);
    EXPECT_EQ(TlLastError(), TL_ERROR_DISCONNECTED);
    EXPECT_TRUE(contains(TlLastErrorMessage(), "local socket " + unread.path() + " ended the connection"))
        << TlLastErrorMessage();
}

}  // namespace

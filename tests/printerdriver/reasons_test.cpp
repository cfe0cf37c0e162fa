// The reasons serial ports and printer devices give when an open, a read
// or a write fails: what TlLastError and TlLastErrorMessage say with our
// driver behind them, against pseudo-terminals, FIFOs and files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

namespace {

// steady_clock does not jump when the system time is set, and the cast drops the fraction, so
// 299.9 ms counts as 299.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A scratch directory that a user without privileges may look into, and a
// pseudo-terminal that plays a serial printer.
class Reasons : public BoundToDriver {
protected:
    // A fatal failure in here makes gtest skip the test body but still run TearDown, so the
    // descriptors start at -1 and TearDown closes those that are 0 or more.
    void SetUp() override {
        BoundToDriver::SetUp();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/tlx-reasons-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // mkdtemp creates the directory with mode 0700. With 0755 a child running as nobody can
        // reach the FIFO inside, so a refusal there comes from the FIFO's own mode.
        ASSERT_EQ(chmod(dir, 0755), 0);
        char name[256] = {};
        ASSERT_EQ(openpty(&printer_, &terminal_, name, nullptr, nullptr), 0);
        pty_ = name;
    }
    void TearDown() override {
        if (fifoReader_ >= 0) close(fifoReader_);
        if (printer_ >= 0) close(printer_);
        if (terminal_ >= 0) close(terminal_);
        // Tests that made no FIFO or file leave nothing to remove, and the failure is ignored. The
        // entries must go before the directory, since rmdir takes only an empty one.
        std::remove((dir_ + "/fifo").c_str());
        std::remove((dir_ + "/file").c_str());
        rmdir(dir_.c_str());
    }

    // A FIFO in the scratch directory; with a reader, an open succeeds.
    std::string makeFifo(bool withReader) {
        const std::string path = dir_ + "/fifo";
        EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
        // O_NONBLOCK lets this open return at once; a blocking open for reading would wait for a
        // writer that has not come yet. The descriptor stays in fifoReader_ for TearDown to close.
        if (withReader) fifoReader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        return path;
    }

    std::string dir_;
    std::string pty_;
    int printer_ = -1;
    int terminal_ = -1;
    int fifoReader_ = -1;
};

TEST_F(Reasons, FailedOpensSayWhatIsWrongAndWhatToCheck) {
    const std::string file = dir_ + "/file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::string fifo = makeFifo(false);
    struct Case {
        std::string uri;
        int code;
        std::string message;  // the whole reason, or its start
    };
    // Paths are built from the scratch directory and the pty name, so the expected texts are whole
    // up to the point where StartsWith stops comparing. The regular file and the FIFO without a
    // reader both exist, which keeps their reasons apart from the missing lp9.
    const Case cases[] = {
        {"serial:" + dir_ + "/ttyUSB3?baud=9600", TL_ERROR_NOT_FOUND,
         "no such serial port " + dir_ +
             "/ttyUSB3: is the adapter plugged in? (tilloro list shows the ports)"},
        {"serial:/dev/null?baud=9600", TL_ERROR_BAD_ARGUMENT,
         "serial port /dev/null is not a serial port"},
        {"serial:" + pty_ + "?baud=12345", TL_ERROR_BAD_ARGUMENT,
         "serial port " + pty_ + ": no such baud rate 12345"},
        {"lpt:" + dir_ + "/lp9", TL_ERROR_NOT_FOUND,
         "no such parallel port " + dir_ +
             "/lp9: is the printer plugged in and switched on? (tilloro list shows the ports)"},
        {"lpt:" + file, TL_ERROR_BAD_ARGUMENT, "parallel port " + file + " is not a printer"},
        {"lpt:" + fifo, TL_ERROR_NOT_FOUND,
         "parallel port " + fifo + ": no program is reading from this FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(TlOpenUriA(c.uri.c_str()), nullptr);
        EXPECT_EQ(TlLastError(), c.code);
        EXPECT_THAT(TlLastErrorMessage(), StartsWith(c.message));
    }
}

TEST_F(Reasons, ASecondOpenOfAHeldPortIsBusy) {
    const std::string fifo = makeFifo(true);
    ASSERT_GE(fifoReader_, 0);
    // Both back ends go through the same steps. The first handle is closed at the end of the
    // round, and the second open comes from this same process, which must be refused just like a
    // foreign one.
    for (const std::string& uri : {"serial:" + pty_ + "?baud=9600", "lpt:" + fifo}) {
        SCOPED_TRACE(uri);
        StreamHandle first = TlOpenUriA(uri.c_str());
        ASSERT_NE(first, nullptr) << TlLastErrorMessage();
        EXPECT_EQ(TlOpenUriA(uri.c_str()), nullptr);
        EXPECT_EQ(TlLastError(), TL_ERROR_BUSY);
        EXPECT_THAT(TlLastErrorMessage(), HasSubstr("is in use by another program"));
        TlClose(first);
    }
}

// In a child that has dropped root for "nobody": the open is refused, and
// the reason names the group of the device file.
TEST_F(Reasons, PermissionDeniedNamesTheGroupTheUserNeeds) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to give the devices away and drop to nobody";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    // getpwnam returns a pointer to static storage that later lookups may overwrite, so the ids
    // are copied out now.
    const uid_t nobodyUid = nobody->pw_uid;
    const gid_t nobodyGid = nobody->pw_gid;
    const std::string fifo = makeFifo(true);
    struct Case {
        std::string path;
        const char* group;
        std::string uri;
    };
    const Case cases[] = {
        {pty_, "dialout", "serial:" + pty_ + "?baud=9600"},
        {fifo, "lp", "lpt:" + fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const group* g = getgrnam(c.group);
        // A missing group is a failure and not a skip, and the loop goes on so that the other
        // device is still tested.
        if (!g) {
            ADD_FAILURE() << "no group " << c.group << " here";
            continue;
        }
        // Owner root, the case's group and mode 0660 leave no access for others. The child is
        // neither the owner nor, with its groups dropped, in that group.
        ASSERT_EQ(chown(c.path.c_str(), 0, g->gr_gid), 0);
        ASSERT_EQ(chmod(c.path.c_str(), 0660), 0);

        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(channel[0]);
            // The order matters: once setuid has given up root, setgroups and setgid would be
            // refused. Clearing the supplementary groups keeps root's own memberships from letting
            // the child in.
            if (setgroups(0, nullptr) != 0 || setgid(nobodyGid) != 0 || setuid(nobodyUid) != 0)
                _exit(2);
            const bool opened = TlOpenUriA(c.uri.c_str()) != nullptr;
            const std::string report = std::to_string(TlLastError()) + " " + TlLastErrorMessage();
            if (write(channel[1], report.data(), report.size()) < 0) _exit(3);
            // _exit ends the child without running the parent's fixture cleanup or gtest's
            // reporting a second time. Status 0 means refused, 1 opened, 2 privileges not dropped
            // and 3 report not written.
            _exit(opened ? 1 : 0);
        }
        // The parent must close its copy of the write end, or the read loop below would never see
        // end of file and would hang.
        close(channel[1]);
        std::string report;
        char buffer[512];
        for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
            report.append(buffer, static_cast<size_t>(n));
        close(channel[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "could not become nobody";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "nobody opened " << c.path;
        EXPECT_EQ(report, std::to_string(TL_ERROR_PERMISSION_DENIED) + " permission denied opening " +
                              c.path + ": the user needs to be in group " + c.group);
    }
}

TEST_F(Reasons, AParallelPrinterThatTakesNothingTimesOutAfterTheOpensTimeout) {
    const std::string fifo = makeFifo(true);  // its reader never reads
    ASSERT_GE(fifoReader_, 0);
    StreamHandle stream = TlOpenUriA(("lpt:" + fifo + "?timeout=300").c_str());
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    // 1 MiB is far more than a FIFO holds by default on Linux (64 KiB), so the write is sure to
    // stall part way.
    const std::string job = jobData(1 << 20);
    auto start = Clock::now();
    const int sent = TlWrite(stream, job.data(), static_cast<int>(job.size()));
    const long long took = msSince(start);
    // A timed-out write still returns the count it got rid of, with the reason left in
    // TlLastError, so a caller has to compare the count with the size.
    EXPECT_GT(sent, 0);  // the FIFO's buffer took some
    EXPECT_LT(sent, static_cast<int>(job.size()));
    // The lower bound leaves 50 ms of slack under the 300 ms asked for; the upper one is wide to
    // allow for a busy machine.
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_THAT(TlLastErrorMessage(),
                AllOf(StartsWith("the printer took no data for 300 ms: is it out of paper"),
                      HasSubstr("(tilloro status lpt:" + fifo + ")")));
    TlClose(stream);
}

// A device node as a parallel printer (here a terminal): a status query
// waits for its own time, not the stream's timeout of 5000 ms.
TEST_F(Reasons, AStatusQueryOnASilentParallelPrinterEndsAfterItsOwnTimeout) {
    StreamHandle stream = TlOpenUriA(("lpt:" + pty_ + "?timeout=5000").c_str());
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    TlPrinterStatus status{};
    auto start = Clock::now();
    EXPECT_EQ(TlQueryStatus(stream, 300, &status), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    // The limit of 3000 ms lies between the two timeouts, 300 and 5000, so the elapsed time tells
    // which one ended the query.
    EXPECT_LT(msSince(start), 3000) << "the query waited for the stream's 5000 ms";
    TlClose(stream);
}

TEST_F(Reasons, AHungUpSerialPrinterIsDisconnected) {
    StreamHandle stream = TlOpenUriA(("serial:" + pty_ + "?baud=9600&timeout=2000").c_str());
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    close(printer_);  // the other side of the line goes away
    // Without this TearDown would close the same number again, which by then could belong to
    // another descriptor.
    printer_ = -1;
    char buffer[16];
    EXPECT_EQ(TlRead(stream, buffer, sizeof buffer), -1);
    // The code is checked only for being set; the message has to name the port.
    EXPECT_NE(TlLastError(), TL_ERROR_NONE);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("serial port " + pty_));
    TlClose(stream);
}

}  // namespace

// The parallel back end on FIFOs (the test reads what a printer would get)
// and other device paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "driver_entries.h"
#include "test_support.h"

namespace {

// Runs the driver's parallel port calls against a FIFO in a fresh temporary directory, with the
// test holding the read end as the printer. The order matters: a test calls startReading() before
// it opens the port, because the driver's open fails on a FIFO without a reader. What the driver
// writes can then be collected with printerReceives(), and TearDown closes the reader and removes
// the files.
class Parallel : public BoundToDriver {
protected:
    void SetUp() override {
        BoundToDriver::SetUp();
        signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the test process
        char dir[] = "/tmp/tlx-lpt-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        fifo_ = dir_ + "/lp0";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    }
    void TearDown() override {
        stopReading();
        // rmdir removes only an empty directory, so both names go first; unlinking one that a test
        // never created just fails.
        unlink(fifo_.c_str());
        unlink((dir_ + "/file").c_str());
        rmdir(dir_.c_str());
    }

    // The printer end: opened before the driver opens the port.
    void startReading() { reader_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
    void stopReading() {
        if (reader_ >= 0) close(reader_);
        // Makes a second call harmless: TearDown calls this again after a test has already hung
        // up.
        reader_ = -1;
    }
    // Everything until the driver closes (or 5 s of silence).
    std::string printerReceives() {
        std::string got;
        char buffer[65536];
        for (;;) {
            // The reader is non-blocking, so without this wait a read from a FIFO that is empty
            // for the moment would fail and cut the job short. The 5 s apply to each wait, not to
            // the whole job.
            pollfd p{reader_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            ssize_t n = read(reader_, buffer, sizeof buffer);
            // 0 is the end of the data, once the writer has closed.
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    std::string dir_;
    std::string fifo_;
    int reader_ = -1;
};

class ParallelOpen : public Parallel, public ::testing::WithParamInterface<bool> {};

TEST_P(ParallelOpen, JobArrivesIntact) {
    const bool wide = GetParam();
    startReading();
    ASSERT_GE(reader_, 0);
    // Widening char by char is enough because the path is plain ASCII.
    std::wstring wideName(fifo_.begin(), fifo_.end());
    StreamHandle stream = wide ? TlOpenLpt(wideName.c_str()) : TlOpenLpt2(fifo_.c_str());
    ASSERT_NE(stream, nullptr);

    const std::string job = jobData(1 << 20, 11);
    std::string atPrinter;
    // The 1 MiB job exceeds a FIFO's usual capacity (64 KiB on Linux), so it must be drained while
    // TlWrite runs.
    std::thread printerSide([&] { atPrinter = printerReceives(); });
    EXPECT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    // Closing before the join gives the reader its end of file; the other way round it would sit
    // out the 5 s.
    TlClose(stream);
    printerSide.join();
    EXPECT_SAME_BYTES(job, atPrinter);
}

INSTANTIATE_TEST_SUITE_P(Names, ParallelOpen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wide" : "Narrow"; });

TEST_F(Parallel, PortOpenAlreadyFailsToOpenAgainHereAndInAnotherProcess) {
    startReading();
    StreamHandle first = TlOpenLpt2(fifo_.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TlOpenLpt2(fifo_.c_str()), nullptr);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit keeps the child from running the parent's test cleanup; status 0 means the open was
    // refused.
    if (child == 0) _exit(OpenLptA(fifo_.c_str()) < 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the port";

    TlClose(first);
    StreamHandle again = TlOpenLpt2(fifo_.c_str());
    EXPECT_NE(again, nullptr);
    TlClose(again);
}

TEST_F(Parallel, PathsThatAreNoPrinterFail) {
    std::ofstream(dir_ + "/file") << "not a printer";
    const std::string paths[] = {"", dir_ + "/missing", dir_, dir_ + "/file"};
    for (const std::string& path : paths)
        EXPECT_EQ(TlOpenLpt2(path.c_str()), nullptr) << "'" << path << "'";
    // A FIFO that nobody reads is a printer that is not there.
    EXPECT_EQ(TlOpenLpt2(fifo_.c_str()), nullptr);
}

TEST_F(Parallel, AnyWritableCharacterDeviceOpens) {
    StreamHandle stream = TlOpenLpt2("/dev/null");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(TlWrite(stream, "receipt", 7), 7);
    TlClose(stream);
}

TEST_F(Parallel, PrinterGoneIsAFailedWriteNotASignal) {
    startReading();
    StreamHandle stream = TlOpenLpt2(fifo_.c_str());
    ASSERT_NE(stream, nullptr);
    stopReading();
    EXPECT_EQ(TlWrite(stream, "lost", 4), -1);
    EXPECT_EQ(TlWrite(stream, "lost", 4), -1);
    TlClose(stream);
    // A SIGPIPE that was blocked but left pending would show here, and a changed handler just
    // below.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST_F(Parallel, WriteToAPrinterThatStopsReadingComesBackWithWhatWent) {
    startReading();
    StreamHandle stream = TlOpenLpt2(fifo_.c_str());
    ASSERT_NE(stream, nullptr);
    // The reader stays open but takes nothing, so 4 MiB fills the FIFO and the write stalls
    // partway.
    const std::string job = jobData(4 << 20);
    int n = TlWrite(stream, job.data(), static_cast<int>(job.size()));  // after the default timeout
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(job.size()));
    TlClose(stream);
}

TEST_F(Parallel, ReadOnAFifoPortFails) {
    startReading();
    StreamHandle stream = TlOpenLpt2(fifo_.c_str());
    ASSERT_NE(stream, nullptr);
    char buffer[4];
    EXPECT_EQ(TlRead(stream, buffer, sizeof buffer), -1);  // opened for writing only
    TlClose(stream);
}

}  // namespace

// The Windows parallel back end against a named pipe that plays the
// printer (a spooler or print server takes jobs the same way), and names
// that are no printer.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

// Each test gets a fresh pipe whose server end is the printer, while the driver opens the same
// name as its port. Reading blocks, so tests that need a reading printer run printerReceives() in
// a thread, and must make sure some client connects and closes before joining it.
class LptPipe : public BoundToDriver {
protected:
    void SetUp() override {
        BoundToDriver::SetUp();
        // The process id keeps test processes running at the same time off each other's pipe.
        name_ = "\\\\.\\pipe\\tilloro-lpt-" + std::to_string(GetCurrentProcessId());
        createPipe();
    }
    void TearDown() override { closePipe(); }

    // One instance, inbound only: the printer reads, the driver writes.
    void createPipe() {
        // The limit of one instance makes a second open fail while the first is connected. The
        // 65536-byte inbound buffer is what a driver can write into while nobody reads.
        pipe_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_INBOUND,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 65536, 0,
                                 nullptr);
        ASSERT_NE(pipe_, INVALID_HANDLE_VALUE);
    }
    void closePipe() {
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
        // Reset so that closing again does nothing: a test may close the pipe itself before
        // TearDown does.
        pipe_ = INVALID_HANDLE_VALUE;
    }

    // Everything the driver writes, until it closes.
    std::string printerReceives() {
        ConnectNamedPipe(pipe_, nullptr);  // fails with "already connected" when it is
        // The loop below ends when ReadFile fails, as it does once the client has closed its
        // handle and the buffered bytes are read.
        std::string got;
        char buffer[65536];
        DWORD n = 0;
        while (ReadFile(pipe_, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
        return got;
    }

    // Connects and hangs up once, so that a printerReceives() waiting for a
    // driver that never came returns.
    void letPrinterGo() {
        HANDLE h = CreateFileA(name_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }

    std::string name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

TEST_F(LptPipe, JobArrivesIntactThroughBothOpens) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "TlOpenLpt" : "TlOpenLpt2");
        // 1 MiB is 16 times the pipe's buffer, so the write can finish only while the printer side
        // reads. The seed differs per round, so the two rounds do not expect the same bytes.
        const std::string job = jobData(1 << 20, wide ? 21 : 22);
        std::string atPrinter;
        std::thread printerSide([&] { atPrinter = printerReceives(); });
        // Widening char by char is enough because the name is plain ASCII.
        std::wstring wideName(name_.begin(), name_.end());
        StreamHandle stream = wide ? TlOpenLpt(wideName.c_str()) : TlOpenLpt2(name_.c_str());
        if (stream) {
            EXPECT_EQ(TlWrite(stream, job.data(), static_cast<int>(job.size())),
                      static_cast<int>(job.size()));
            TlClose(stream);
        } else {
            ADD_FAILURE() << "the pipe did not open";
            // Without a client the printer thread would wait in ConnectNamedPipe and the join
            // below would hang.
            letPrinterGo();
        }
        // atPrinter belongs to the thread until this join.
        printerSide.join();
        EXPECT_SAME_BYTES(job, atPrinter);
        // The used instance is still tied to the client that left, and only one may exist, so it
        // is closed before the next round's is created.
        closePipe();
        createPipe();
    }
}

TEST_F(LptPipe, PortOpenAlreadyFailsToOpenAgain) {
    std::thread printerSide([&] { printerReceives(); });
    StreamHandle first = TlOpenLpt2(name_.c_str());
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(TlOpenLpt2(name_.c_str()), nullptr);
    // Either branch gives the printer thread the hang-up it needs to return.
    if (first) TlClose(first);
    else letPrinterGo();
    printerSide.join();
}

TEST_F(LptPipe, WriteToAPrinterThatStopsReadingComesBackWithWhatWent) {
    // No thread reads here. The open still succeeds, since a client can connect as soon as the
    // instance exists, before any ConnectNamedPipe.
    StreamHandle stream = TlOpenLpt2(name_.c_str());
    ASSERT_NE(stream, nullptr);
    // 4 MiB against a 64 KiB buffer, so the write is bound to stall.
    const std::string job = jobData(4 << 20);
    int n = TlWrite(stream, job.data(), static_cast<int>(job.size()));  // after the default timeout
    EXPECT_GT(n, 0);  // what the pipe's buffer took ...
    EXPECT_LT(n, static_cast<int>(job.size()));  // ... and not more
    TlClose(stream);
}

TEST_F(LptPipe, TheOpensTimeoutBoundsAStalledWriteAndTheReasonSaysWhatToCheck) {
    StreamHandle stream = TlOpenUriA(("lpt:" + name_ + "?timeout=300").c_str());
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    const std::string job = jobData(4 << 20);
    const auto start = std::chrono::steady_clock::now();
    const int n = TlWrite(stream, job.data(), static_cast<int>(job.size()));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_LT(n, static_cast<int>(job.size()));
    // Ten times the 300 ms asked for, to leave room for a slow machine.
    EXPECT_LT(took, 3000) << "the write waited for the default timeout";
    // The reason is expected even if part of the job went and the write returned a positive count.
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_THAT(TlLastErrorMessage(), ::testing::StartsWith("the printer took no data for 300 ms"));
    TlClose(stream);
}

TEST_F(LptPipe, NamesThatAreNoPrinterFail) {
    char dir[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
    // GetTempPathA ends its path with a backslash, so none is added.
    const std::string file = std::string(dir) + "tilloro-lpt-" + std::to_string(GetCurrentProcessId());
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Closed before the driver tries the name: the handle was opened without sharing, and while it
    // lasts another open would fail for that reason instead of for being a disk file.
    CloseHandle(h);
    EXPECT_EQ(TlOpenLpt2(file.c_str()), nullptr);  // a file on disk
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_THAT(TlLastErrorMessage(), ::testing::HasSubstr("is a file on disk, not a printer"));
    EXPECT_EQ(TlOpenLpt2(dir), nullptr);           // a directory
    EXPECT_EQ(TlOpenLpt2("\\\\.\\pipe\\tilloro-no-such-pipe"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_FOUND);
    EXPECT_THAT(TlLastErrorMessage(), ::testing::StartsWith("no such parallel port"));
    EXPECT_EQ(TlOpenLpt2(""), nullptr);
    // The checks since the file was closed are EXPECTs, which carry on after a failure, so the
    // file is removed either way.
    DeleteFileA(file.c_str());
}

}  // namespace

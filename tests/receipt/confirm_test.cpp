// Print confirmation end to end: a receipt ending with the confirmation
// request, sent through TilloroEx to the virtual printer on loopback, and
// TlWaitPrinted waiting for its answer, or saying why none came.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TilloroApi.h"
#include "TilloroReceipt.h"
#include "TilloroStreams.h"

// Runs print confirmation against a virtual printer started as a child process, which picks a free
// port and reports it through a file. A test checks that the port is above 0, connects, writes the
// whole job and then waits for the id the job ends with. A wait gives 1 for printed, 0 for no
// confirmation in time and -1 for a refused call, with the last error telling more. The driver is
// bound once, before the tests run, and each printer checks that first.
extern char** environ;

namespace {

// Our driver by its path: under a sanitizer the default search does not
// look beside TilloroEx (the sanitizer's dlopen is the caller).
const bool kDriverBound = TlApiInitA(TILLORO_DRIVER_FILE) == 1;

// The virtual printer as a child process with the given options, on a
// free loopback port.
class VirtualPrinter {
public:
    explicit VirtualPrinter(std::vector<std::string> options) {
        EXPECT_TRUE(kDriverBound);
        portFile_ = testing::TempDir() + "tlx-confirm-port-" + std::to_string(getpid());
        // The name depends on the process id alone, so a file left by an earlier printer of this
        // process would give its old port.
        std::remove(portFile_.c_str());
        std::vector<std::string> args{VIRTUAL_PRINTER, "--port", "0", "--port-file", portFile_, "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // argv points into the strings of args, so args must not change between here and the
        // spawn.
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VIRTUAL_PRINTER, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // Waits up to 500 x 10 ms, about 5 seconds. While the file is missing or empty port_ stays
        // 0, which the tests assert against.
        for (int i = 0; i < 500 && port_ == 0; ++i) {
            std::ifstream(portFile_) >> port_;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~VirtualPrinter() {
        // After a failed spawn pid_ is -1, and kill(-1) would signal every process we are allowed
        // to. waitpid then reaps the child so that no zombie stays.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(portFile_.c_str());
    }
    std::string address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string portFile_;
};

struct Outcome {
    int printed;
    int error;
    std::string message;
    TlPrinterStatus status;
};

// Sends receipt on a new connection and waits up to timeoutMs for id.
Outcome printAndWait(const VirtualPrinter& printer, const std::string& bytes, const char* id, int timeoutMs) {
    // -2 is none of the results the tests expect, so a failed connection cannot pass for a wait
    // that timed out.
    Outcome o{-2, 0, "", {}};
    StreamHandle s = TlOpenUriA(printer.address().c_str());
    EXPECT_NE(s, nullptr) << TlLastErrorMessage();
    if (!s) return o;
    EXPECT_EQ(TlWrite(s, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    o.printed = TlWaitPrinted(s, id, timeoutMs, &o.status);
    // Read before TlClose, so that both describe the wait.
    o.error = TlLastError();
    o.message = TlLastErrorMessage();
    TlClose(s);
    return o;
}

std::string receiptEndingWith(const char* id) {
    TilloroReceipt r;
    // confirm comes last, so its request follows the text and the cut.
    r.line("Espresso 2.40").cut(true, 2).confirm(id);
    return r.bytes();
}

TEST(Confirmation, PrintedWhenThePrinterAnswersPassingOverOtherBytes) {
    VirtualPrinter printer({});
    ASSERT_GT(printer.port(), 0);
    // Status requests and an earlier receipt's answer arrive first.
    const std::string job = std::string("\x10\x04\x01\x10\x04\x04", 6) + receiptEndingWith("OLD1") +
                            std::string("\x10\x04\x02", 3) + receiptEndingWith("r-42");
    // OLD1's answer must not end this wait, nor may the status bytes be taken for part of an
    // answer.
    const Outcome o = printAndWait(printer, job, "r-42", 5000);
    EXPECT_EQ(o.printed, 1) << o.message;
    EXPECT_EQ(o.error, TL_ERROR_NONE);
}

TEST(Confirmation, AnAnswerForAnotherIdIsNotTaken) {
    VirtualPrinter printer({"--no-status"});
    ASSERT_GT(printer.port(), 0);
    // The ids differ in their last character only, so comparing just a prefix would return 1 here.
    const Outcome o = printAndWait(printer, receiptEndingWith("AAAA"), "AAAB", 300);
    EXPECT_EQ(o.printed, 0);
    EXPECT_EQ(o.error, TL_ERROR_TIMED_OUT);
    EXPECT_NE(o.message.find("no answer"), std::string::npos) << o.message;
}

struct NotPrintedCase {
    // Also the suffix of the test's name, so letters and digits only.
    const char* name;
    const char* status;  // the virtual printer's --status answers
    const char* reason;
};
void PrintTo(const NotPrintedCase& c, std::ostream* os) { *os << c.name; }

class NotPrinted : public testing::TestWithParam<NotPrintedCase> {};

TEST_P(NotPrinted, TimesOutWithTheReasonTheStatusGives) {
    VirtualPrinter printer({"--status", GetParam().status});
    ASSERT_GT(printer.port(), 0);
    const Outcome o = printAndWait(printer, receiptEndingWith("P001"), "P001", 400);
    EXPECT_EQ(o.printed, 0);
    EXPECT_EQ(o.error, TL_ERROR_TIMED_OUT);
    EXPECT_NE(o.message.find(GetParam().reason), std::string::npos) << o.message;
}

// Each case changes one byte of 0x12,0x12,0x12,0x12: the fourth for PaperOut, the second for
// PaperEndStop and CoverOpen, the first for Offline.
INSTANTIATE_TEST_SUITE_P(Reasons, NotPrinted,
                         testing::Values(NotPrintedCase{"PaperOut", "0x12,0x12,0x12,0x72", "paper out"},
                                         NotPrintedCase{"PaperEndStop", "0x12,0x32,0x12,0x12", "paper out"},
                                         NotPrintedCase{"CoverOpen", "0x12,0x16,0x12,0x12", "cover open"},
                                         NotPrintedCase{"Offline", "0x1A,0x12,0x12,0x12", "offline"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Confirmation, ALongJobAnswersOnlyOnceItHasPrinted) {
    // 20000 bytes at 40000 a second: printed after half a second.
    VirtualPrinter printer({"--print-speed", "40000"});
    ASSERT_GT(printer.port(), 0);
    // 576 dots are 72 bytes a row, and 280 rows make 20160 bytes, just over the 20000 needed.
    std::vector<unsigned char> grey(576 * 280, 0x80);
    TilloroReceipt r;
    r.imageGray(grey.data(), 576, 280, 576).confirm("LONG");
    ASSERT_GT(r.bytes().size(), 20000u);
    StreamHandle s = TlOpenUriA(printer.address().c_str());
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(TlWrite(s, r.bytes().data(), static_cast<int>(r.bytes().size())), static_cast<int>(r.bytes().size()));
    EXPECT_EQ(TlWaitPrinted(s, "LONG", 100, nullptr), 0);  // still printing
    EXPECT_NE(std::string(TlLastErrorMessage()).find("no confirmation"), std::string::npos) << TlLastErrorMessage();
    // The wait that timed out must leave the stream usable: a second one on it still gets the
    // answer.
    EXPECT_EQ(TlWaitPrinted(s, "LONG", 10000, nullptr), 1) << TlLastErrorMessage();
    TlClose(s);
}

TEST(Confirmation, BadArgumentsAndTheCppCall) {
    EXPECT_EQ(TlWaitPrinted(nullptr, "ABCD", 10, nullptr), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    VirtualPrinter printer({});
    ASSERT_GT(printer.port(), 0);
    TilloroNet net;
    net.open("127.0.0.1", static_cast<unsigned short>(printer.port()), 2000);
    ASSERT_TRUE(net.isOpen());
    // The literal is split because "\x01D" would be read as the single character 0x1D. The refused
    // id leaves the connection fit for the job that follows.
    EXPECT_EQ(tilloroWaitPrinted(net, "AB\x01" "D", 10), -1);
    const std::string job = receiptEndingWith("cpp1");
    ASSERT_EQ(net.write(job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    EXPECT_EQ(tilloroWaitPrinted(net, "cpp1", 5000), 1) << TlLastErrorMessage();
    net.close();
}

}  // namespace

// tilloro-printer-app against the virtual printer on loopback: the server
// runs on a free loopback port with its state, spool and socket in a
// temporary folder; a printer is added with `tilloro-printer-app add` and
// jobs go in with ipptool, as any IPP client sends them.
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tools/command_run.h"
#include "cups_server.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A child process, stopped (SIGTERM) and waited for when it goes.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::string& log) {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// A PWG raster page of 8-bit grey at 203 dpi, 80 x 50 mm, with a black bar
// across its middle.
void writePwgRaster(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    cupsRasterInitPWGHeader(&h, pwgMediaForPWG("om_80x50mm_80x50mm"), "sgray_8", 203, 203, "one-sided", nullptr);
    cupsRasterWriteHeader2(ras, &h);
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
        const bool bar = y > h.cupsHeight / 3 && y < 2 * h.cupsHeight / 3;
        std::fill(line.begin(), line.end(), bar ? 0 : 255);
        cupsRasterWritePixels(ras, line.data(), h.cupsBytesPerLine);
    }
    cupsRasterClose(ras);
    close(fd);
}

// The GS v 0 raster images of a job: width in bytes of each band and the
// rows of all bands.
struct RasterBands {
    std::vector<int> widthBytes;
    int rows = 0;
};
RasterBands rasterBands(const std::string& job) {
    RasterBands r;
    for (size_t at = job.find("\x1d\x76\x30"); at != std::string::npos && at + 8 <= job.size();
         at = job.find("\x1d\x76\x30", at + 1)) {
        const auto b = [&](size_t i) { return static_cast<unsigned char>(job[at + i]); };
        r.widthBytes.push_back(b(4) | b(5) << 8);
        r.rows += b(6) | b(7) << 8;
    }
    return r;
}

const std::string kConfirmRequest = std::string("\x1d\x28\x48\x06\x00\x30\x30", 7);

class PrinterApp : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tlx-papp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("SNAP_COMMON", dir_.c_str(), 1);  // state, spool and socket of the server
        setenv("TMPDIR", dir_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        port_ = freeLoopbackPort();
    }
    void TearDown() override {
        server_.reset();
        printer_.reset();
        if (!HasFailure()) runCommand("rm -rf '" + dir_ + "'");
        else std::fprintf(stderr, "kept %s for a look\n", dir_.c_str());
    }

    void startPrinter(std::vector<std::string> flags, int port = 0) {
        const std::string portFile = dir_ + "/vp.port";
        unlink(portFile.c_str());
        std::vector<std::string> argv{TILLORO_VIRTUAL_PRINTER, "--port", std::to_string(port), "--port-file",
                                      portFile, "--record", dir_ + "/rec"};
        argv.insert(argv.end(), flags.begin(), flags.end());
        printer_ = std::make_unique<Child>(argv, dir_ + "/vp.log");
        ASSERT_TRUE(waitFor([&] { return !readFile(portFile).empty(); }, 5000)) << readFile(dir_ + "/vp.log");
        printerPort_ = std::atoi(readFile(portFile).c_str());
    }

    // Starts the server (the state it finds in the folder, if any, is
    // loaded) and adds the printer "rcpt" unless told not to.
    void startServer(const std::string& driver = "80mm", const std::string& scheme = "tcp", bool add = true) {
        // PAPPL leaves its socket behind when it stops; a client that came
        // before the new server listens would start a server of its own.
        unlink((dir_ + "/tilloro-printer-app.sock").c_str());
        std::vector<std::string> argv{TILLORO_PRINTER_APP, "server", "-o", "server-port=" + std::to_string(port_),
                                      "-o", "log-file=" + dir_ + "/server.log", "-o", "log-level=info"};
        argv.insert(argv.end(), serverOptions_.begin(), serverOptions_.end());
        server_ = std::make_unique<Child>(argv, dir_ + "/server.out");
        ASSERT_TRUE(waitFor([&] { return access((dir_ + "/tilloro-printer-app.sock").c_str(), F_OK) == 0; }, 5000));
        if (!add) return;
        const CommandRun added = app("add -d rcpt -m " + driver + " -v " + scheme + "://127.0.0.1:" +
                                   std::to_string(printerPort_));
        ASSERT_EQ(added.exitCode, 0) << added.output;
    }

    CommandRun app(const std::string& args) {
        return runCommand(std::string(TILLORO_PRINTER_APP) + " " + args + " 2>&1");
    }
    std::string uri() const { return "ipp://localhost:" + std::to_string(port_) + "/ipp/print/rcpt"; }
    CommandRun ipptool(const std::string& args) {
        return runCommand("timeout 60 ipptool -tv " + args + " 2>&1");
    }
    CommandRun printAndWait(const std::string& file, const std::string& format = "") {
        return ipptool((format.empty() ? "" : "-d filetype=" + format + " ") + "-f '" + file + "' " + uri() +
                       " print-job-and-wait.test");
    }
    std::string printerAttributes() { return ipptool(uri() + " get-printer-attributes.test").output; }
    // Waits until the printer's state reasons are exactly these (as ipptool shows them).
    ::testing::AssertionResult reasonsBecome(const std::string& reasons, int ms = 10000) {
        const std::string type = reasons.find(',') == std::string::npos ? "keyword" : "1setOf keyword";
        const std::string line = "printer-state-reasons (" + type + ") = " + reasons + "\n";
        std::string shown;
        if (waitFor([&] {
                const std::string attributes = printerAttributes();
                const size_t at = attributes.find("printer-state-reasons (");
                shown = at == std::string::npos ? "" : attributes.substr(at, attributes.find('\n', at) - at);
                return attributes.find(line) != std::string::npos;
            }, ms))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "still " << shown;
    }
    // A line to the virtual printer's control port (--control), answered "ok".
    std::string control(const std::string& line) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(std::atoi(readFile(dir_ + "/vp.control").c_str())));
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string sent = line + "\n";
            if (::write(fd, sent.data(), sent.size()) == static_cast<ssize_t>(sent.size())) {
                char c;
                while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
            }
        }
        close(fd);
        return answer;
    }
    std::string recorded(int n) {
        char name[32];
        std::snprintf(name, sizeof name, "/rec/job-%04d.bin", n);
        return readFile(dir_ + name);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
        return dir_ + "/" + name;
    }

    std::vector<std::string> serverOptions_;  // more -o NAME=VALUE for the server
    std::string dir_;
    int port_ = 0;
    int printerPort_ = 0;
    std::unique_ptr<Child> printer_, server_;
};

// Each format a client sends prints, is completed once the printer confirms
// it, and arrives as the printer takes it: rasters as images at the head's
// 576 dots (not the roll's 639), upright, without the page's white; text as
// text.
TEST_F(PrinterApp, PrintsImagesRastersAndTextAndCompletesOnConfirmation) {
    ASSERT_NO_FATAL_FAILURE(startPrinter({}));
    ASSERT_NO_FATAL_FAILURE(startServer());
    writePwgRaster(dir_ + "/bar.pwg");
    struct Case {
        std::string file, format;
        int maxRows;  // upright and trimmed: below this many rows
    } cases[] = {
        {TILLORO_SOURCE_DIR "/examples/logo.png", "", 576 / 2 + 8},  // 2:1 wide, fitted to the width
        {TILLORO_SOURCE_DIR "/tests/receipt/jpeg/grey.jpg", "", 4000},
        {dir_ + "/bar.pwg", "image/pwg-raster", 50 * 203 / 25 / 3 + 4},  // the bar only
    };
    int job = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const CommandRun run = printAndWait(c.file, c.format);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("job-state (enum) = completed"), std::string::npos) << run.output;
        const std::string bytes = recorded(++job);
        const RasterBands bands = rasterBands(bytes);
        ASSERT_FALSE(bands.widthBytes.empty()) << "no raster image in job " << job;
        for (int w : bands.widthBytes) EXPECT_EQ(w, 576 / 8);
        EXPECT_GT(bands.rows, 0);
        EXPECT_LT(bands.rows, c.maxRows);
        EXPECT_NE(bytes.find("\x1d\x56\x42"), std::string::npos) << "no cut";
        EXPECT_NE(bytes.find(kConfirmRequest), std::string::npos);
    }

    const CommandRun text = printAndWait(write("note.txt", "Hello receipt\nTotal  12,50 \xe2\x82\xac\n"));
    EXPECT_NE(text.output.find("job-state (enum) = completed"), std::string::npos) << text.output;
    const std::string bytes = recorded(++job);
    EXPECT_NE(bytes.find("Hello receipt\n"), std::string::npos);
    EXPECT_NE(bytes.find("Total  12,50 "), std::string::npos);
    EXPECT_TRUE(rasterBands(bytes).widthBytes.empty()) << "text went out as a picture";
}

// Raw jobs reach the printer byte for byte, followed only by the
// confirmation request.
TEST_F(PrinterApp, RawJobsArriveByteForByte) {
    ASSERT_NO_FATAL_FAILURE(startPrinter({}));
    ASSERT_NO_FATAL_FAILURE(startServer());
    std::string payload("\x1b@\x1b\x61\x01raw \x00\xff\x10\x04 bytes\n\x1d\x56\x00", 24);
    int job = 0;
    for (const char* format : {"application/vnd.receipt-raw", "application/octet-stream"}) {
        SCOPED_TRACE(format);
        const CommandRun run = printAndWait(write("job.bin", payload), format);
        EXPECT_NE(run.output.find("job-state (enum) = completed"), std::string::npos) << run.output;
        const std::string bytes = recorded(++job);
        const size_t at = bytes.find(payload);
        ASSERT_NE(at, std::string::npos);
        // Before it only the status requests DLE EOT n; after it the request.
        for (size_t i = 0; i < at; i += 3) EXPECT_EQ(bytes.substr(i, 2), "\x10\x04");
        EXPECT_EQ(bytes.find(kConfirmRequest, at + payload.size()), at + payload.size() + 2);  // after ESC @
    }
}

// Paper out: the printer's reasons say media-empty, the job waits (it is
// not aborted) and prints once the printer has paper again.
TEST_F(PrinterApp, PaperOutHoldsTheJobUntilThePaperIsBack) {
    ASSERT_NO_FATAL_FAILURE(startPrinter({"--paper-out"}));
    ASSERT_NO_FATAL_FAILURE(startServer());
    const CommandRun submit = ipptool("-f '" + write("t.txt", "after the paper\n") + "' " + uri() + " print-job.test");
    ASSERT_EQ(submit.exitCode, 0) << submit.output;
    EXPECT_TRUE(waitFor([&] { return printerAttributes().find("printer-state-reasons (keyword) = media-empty") !=
                                     std::string::npos; }, 10000));
    EXPECT_NE(printerAttributes().find("level=0"), std::string::npos) << "paper supply";
    const std::string jobs = ipptool(uri() + " get-jobs.test").output;
    EXPECT_NE(jobs.find("job-state (enum) = processing"), std::string::npos) << jobs;

    const int port = printerPort_;
    printer_.reset();
    ASSERT_NO_FATAL_FAILURE(startPrinter({}, port));  // the paper is back: the same printer, now ready
    EXPECT_TRUE(waitFor([&] { return recorded(1).find("after the paper") != std::string::npos; }, 10000));
    EXPECT_TRUE(waitFor([&] {
        return ipptool(uri() + "/1 get-job-attributes.test").output.find(
                   "job-state (enum) = completed") != std::string::npos;
    }, 10000));
    EXPECT_TRUE(waitFor([&] { return printerAttributes().find("printer-state-reasons (keyword) = none") !=
                                     std::string::npos; }, 10000));
}

// Between jobs the printer's changes show in its state reasons and its
// paper supply, pushed by the printer (GS a) or, for one that pushes
// nothing, from the watch's own requests; a printer that restarts is
// watched again, one that is gone is offline, and a job still prints on a
// printer that serves one connection at a time.
TEST_F(PrinterApp, IdlePrinterStateFollowsThePrinter) {
    for (const char* pushes : {"", "--no-asb"}) {
        SCOPED_TRACE(*pushes ? pushes : "pushes its status");
        std::vector<std::string> flags{"--control", "0", "--control-port-file", dir_ + "/vp.control"};
        if (*pushes) flags.push_back(pushes);
        unlink((dir_ + "/vp.control").c_str());
        unlink((dir_ + "/tilloro-printer-app.state").c_str());  // a new server, with no printer yet
        ASSERT_NO_FATAL_FAILURE(startPrinter(flags));
        ASSERT_TRUE(waitFor([&] { return !readFile(dir_ + "/vp.control").empty(); }, 5000));
        ASSERT_NO_FATAL_FAILURE(startServer());
        EXPECT_TRUE(reasonsBecome("none"));
        EXPECT_NE(printerAttributes().find("level=100"), std::string::npos) << "paper supply";
        const struct {
            const char* line;
            std::string reasons;
            const char* supply;  // the paper's level, where it changes
        } steps[] = {
            {"paper-out", "media-empty", "level=0"},
            {"paper-in", "none", "level=100"},
            {"near-end", "media-low", "level=10"},
            {"cover-open", "cover-open,media-low", nullptr},
            {"cover-close", "media-low", nullptr},
            {"paper-in", "none", nullptr},
            {"offline", "offline", nullptr},
            {"online", "none", nullptr},
            {"reboot", "none", nullptr},
            {"paper-out", "media-empty", nullptr},  // watched again after the restart
            {"paper-in", "none", nullptr},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.line);
            ASSERT_EQ(control(step.line), "ok");
            EXPECT_TRUE(reasonsBecome(step.reasons));
            if (step.supply) {
                EXPECT_NE(printerAttributes().find(step.supply), std::string::npos);
            }
        }
        const CommandRun run = printAndWait(write("t.txt", "while watched\n"));
        EXPECT_NE(run.output.find("job-state (enum) = completed"), std::string::npos) << run.output;
        EXPECT_TRUE(reasonsBecome("none"));
        ASSERT_EQ(control("cover-open"), "ok");
        EXPECT_TRUE(reasonsBecome("cover-open")) << "watched again after the job";
        printer_.reset();
        EXPECT_TRUE(reasonsBecome("offline", 20000)) << "a printer that is gone";
        server_.reset();
    }
}

// With -o status-watch=off the server holds no connection between jobs,
// so a program that prints to the printer directly is served at once by
// a printer that takes one connection at a time; the server's own jobs
// still print.
TEST_F(PrinterApp, WithoutTheWatchOtherProgramsReachTheIdlePrinter) {
    serverOptions_ = {"-o", "status-watch=off"};
    ASSERT_NO_FATAL_FAILURE(startPrinter({}));
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_TRUE(reasonsBecome("none"));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a watch, were there one, would hold the printer now
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(printerPort_));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string direct = "printed directly\n";
    EXPECT_EQ(::write(fd, direct.data(), direct.size()), static_cast<ssize_t>(direct.size()));
    close(fd);
    EXPECT_TRUE(waitFor([&] { return recorded(1) == direct; }, 5000));
    const CommandRun run = printAndWait(write("t.txt", "through the server\n"));
    EXPECT_NE(run.output.find("job-state (enum) = completed"), std::string::npos) << run.output;
    EXPECT_NE(recorded(2).find("through the server"), std::string::npos);
}

// The server keeps its printers and their settings over a restart with
// the same state folder, and serves them at once.
TEST_F(PrinterApp, PrintersAndTheirSettingsSurviveARestart) {
    ASSERT_NO_FATAL_FAILURE(startPrinter({}));
    ASSERT_NO_FATAL_FAILURE(startServer("58mm"));
    const CommandRun modify = app("modify -d rcpt -o print-quality=high");
    ASSERT_EQ(modify.exitCode, 0) << modify.output;
    server_.reset();

    ASSERT_NO_FATAL_FAILURE(startServer("80mm", "tcp", false));
    const std::string printers = app("printers").output;
    EXPECT_NE(printers.find("rcpt"), std::string::npos) << printers;
    const std::string attributes = printerAttributes();
    EXPECT_NE(attributes.find("print-quality-default (enum) = high"), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("58 mm"), std::string::npos) << "its driver";
    const CommandRun run = printAndWait(write("t.txt", "after the restart\n"));
    EXPECT_NE(run.output.find("job-state (enum) = completed"), std::string::npos) << run.output;
    EXPECT_NE(recorded(1).find("after the restart"), std::string::npos);
}

// The IPP Everywhere self-test (cups-ipp-utils' ipp-everywhere.test, with
// the IPP/1.1 and 2.0 tests it includes) passes but for the checks listed
// in docs/printer-app.md, which come from PAPPL 1.3: exactly those fail,
// so that a new failure is noticed. Debian ships the tests without their
// sample documents: the two JPEGs are a small grey picture here, and the
// rest (PDF, PostScript and PWG raster samples at 150, 180 and 300 dpi,
// which this 203 dpi printer skips or refuses) empty files.
TEST_F(PrinterApp, IppEverywhereSelfTestFailsOnlyWherePapplDoes) {
    const std::string suite = "/usr/share/cups/ipptool";
    if (access((suite + "/ipp-everywhere.test").c_str(), R_OK) != 0) GTEST_SKIP() << "no ipp-everywhere.test";
    ASSERT_NO_FATAL_FAILURE(startPrinter({}));
    ASSERT_NO_FATAL_FAILURE(startServer());
    const std::string tests = dir_ + "/ipptool";
    ASSERT_EQ(runCommand("mkdir -p '" + tests + "' && cp " + suite + "/*.test '" + tests + "'").exitCode, 0);
    const std::string grey = readFile(TILLORO_SOURCE_DIR "/tests/receipt/jpeg/grey.jpg");
    for (const char* name : {"ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"}) {
        std::istringstream in(readFile(tests + "/" + name));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string word, file;
            if (!(words >> word >> file) || word != "FILE" || file[0] == '$') continue;
            const std::string path = tests + "/" + file;
            runCommand("mkdir -p \"$(dirname '" + path + "')\"");
            if (access(path.c_str(), F_OK) != 0)
                std::ofstream(path, std::ios::binary) << (file.size() > 4 && file.substr(file.size() - 4) == ".jpg" ? grey : "");
        }
    }
    const CommandRun run = runCommand("cd '" + tests + "' && timeout 120 ipptool -V 2.0 -I -t -f " +
                                      TILLORO_SOURCE_DIR "/examples/logo.png " + uri() + " ipp-everywhere.test 2>&1");
    std::vector<std::string> failed;
    std::set<std::string> missed;  // the attributes the failed checks name
    int passed = 0;
    std::istringstream out(run.output);
    for (std::string line; std::getline(out, line);) {
        if (line.find("[PASS]") != std::string::npos) ++passed;
        const size_t expected = line.find("EXPECTED: ");
        if (expected != std::string::npos) missed.insert(line.substr(expected + 10, line.find(' ', expected + 10) - expected - 10));
        const size_t at = line.find("[FAIL]");
        if (at == std::string::npos) continue;
        std::string name = line.substr(0, at);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        failed.push_back(name);
    }
    const std::vector<std::string> expected{
        "RFC 8011 section 4.2.5: Get-Printer-Attributes Operation (default)",  // uri-security-supported's count
        "Print-Job with job-hold-until",                                        // no job-hold-until-specified
        "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes",    // no overrides-supported
    };
    EXPECT_EQ(failed, expected) << run.output;
    const std::set<std::string> expectedMissed{"job-state-reasons", "overrides-supported", "printer-uri-supported",
                                               "uri-security-supported"};
    EXPECT_EQ(missed, expectedMissed) << run.output;
    EXPECT_GE(passed, 30) << run.output;
    EXPECT_EQ(run.output.find("cannot be read"), std::string::npos) << run.output;
}

// Identify-Printer prints a short slip with the printer's name and the
// message, as a receipt printer has nothing else to show it with.
TEST_F(PrinterApp, IdentifyPrintsASlip) {
    ASSERT_NO_FATAL_FAILURE(startPrinter({}));
    ASSERT_NO_FATAL_FAILURE(startServer());
    const std::string attributes = printerAttributes();
    EXPECT_NE(attributes.find("identify-actions-supported (keyword) = display"), std::string::npos) << attributes;
    const CommandRun identify = ipptool(uri() + " " TILLORO_TEST_DIR "/identify-printer.test");
    EXPECT_EQ(identify.exitCode, 0) << identify.output;
    EXPECT_TRUE(waitFor([&] { return recorded(1).find("Printer rcpt\n") != std::string::npos; }, 10000));
    EXPECT_NE(recorded(1).find("Till 2 here\n"), std::string::npos);
}

// A printer that never confirms within the time given: the job ends
// aborted, with the reason as its message, and was asked for its
// confirmation once (PAPPL 1.3 ends a failed raster job twice).
TEST_F(PrinterApp, AJobThePrinterNeverConfirmsIsAborted) {
    setenv("TILLORO_CONFIRM_TIMEOUT_MS", "1500", 1);
    ASSERT_NO_FATAL_FAILURE(startPrinter({"--print-speed", "1"}));
    ASSERT_NO_FATAL_FAILURE(startServer());
    int job = 0;
    for (const std::string& file : {write("t.txt", "slow printer\nslow printer\n"),
                                    std::string(TILLORO_SOURCE_DIR "/examples/logo.png")}) {
        SCOPED_TRACE(file);
        const CommandRun run = printAndWait(file);
        EXPECT_NE(run.output.find("job-state (enum) = aborted"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("not printed within 1500 ms"), std::string::npos) << run.output;
        const std::string bytes = recorded(++job);
        const size_t first = bytes.find(kConfirmRequest);
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(bytes.find(kConfirmRequest, first + 1), std::string::npos) << "asked twice";
    }
}

// What PAPPL 1.3 gets wrong unless the application avoids it: web pages
// with no footer crash the server; schemes added too early hide PAPPL's
// own socket://; `devices` aborts where no avahi daemon runs; CUPS's
// media width in whole points (79.72 mm) is refused by an exact 80 mm.
TEST_F(PrinterApp, AvoidsTheTrapsOfPappl) {
    ASSERT_NO_FATAL_FAILURE(startPrinter({}));
    ASSERT_NO_FATAL_FAILURE(startServer());
    const CommandRun page = runCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                                       std::to_string(port_) + "/");
    EXPECT_EQ(page.output, "200");
    EXPECT_TRUE(server_->running()) << readFile(dir_ + "/server.out");

    const CommandRun socketPrinter = app("add -d viasocket -m 58mm -v socket://127.0.0.1:" +
                                         std::to_string(printerPort_));
    EXPECT_EQ(socketPrinter.exitCode, 0) << socketPrinter.output;

    const CommandRun devices = app("devices");
    EXPECT_EQ(devices.exitCode, 0) << devices.output;

    const CommandRun cupsWidth = ipptool("-f '" + write("t.txt", "narrow by a hair\n") + "' " + uri() + " " +
                                         TILLORO_TEST_DIR "/print-media-col.test");
    EXPECT_EQ(cupsWidth.exitCode, 0) << cupsWidth.output;
    EXPECT_NE(cupsWidth.output.find("job-state (enum) = completed"), std::string::npos) << cupsWidth.output;
}

// CUPS makes an IPP Everywhere queue of the printer (lpadmin -m
// everywhere) and prints a PNG and a text file to it, as a shop's laptop
// would: the PNG arrives as raster pages at the head's width, the text
// (which the printer takes as it is) as text.
TEST_F(PrinterApp, PrintsThroughCupsAsAnIppEverywhereQueue) {
    if (!cupstest::CupsServer::installed()) GTEST_SKIP() << "cupsd is not installed";
    ASSERT_NO_FATAL_FAILURE(startPrinter({}));
    ASSERT_NO_FATAL_FAILURE(startServer());
    cupstest::CupsServer cups({});
    ASSERT_EQ(cups.failure(), "");
    const std::string h = " -h " + cups.server();
    const CommandRun add = runCommand("lpadmin" + h + " -p shop -E -v " + uri() + " -m everywhere 2>&1");
    ASSERT_EQ(add.exitCode, 0) << add.output << cups.errorLog();
    const std::string text = write("note.txt", "Hello from CUPS\n");
    for (const std::string& file : {std::string(TILLORO_SOURCE_DIR "/examples/logo.png"), text}) {
        const CommandRun lp = runCommand("lp" + h + " -d shop '" + file + "' 2>&1");
        EXPECT_EQ(lp.exitCode, 0) << lp.output;
    }
    for (int job = 1; job <= 2; ++job)
        ASSERT_TRUE(waitFor([&] { return recorded(job).find(kConfirmRequest) != std::string::npos; }, 30000))
            << "job " << job << "\n" << cups.errorLog();
    const RasterBands bands = rasterBands(recorded(1));
    ASSERT_FALSE(bands.widthBytes.empty());
    for (int w : bands.widthBytes) EXPECT_EQ(w, 576 / 8);
    EXPECT_NE(recorded(2).find("Hello from CUPS\n"), std::string::npos);
    EXPECT_TRUE(rasterBands(recorded(2)).widthBytes.empty());
}

}  // namespace

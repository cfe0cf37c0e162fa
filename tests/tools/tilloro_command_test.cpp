// The tilloro command as a user runs it: a child process whose output and
// exit code are checked, against a printer played by this test on loopback
// (it records each job and answers DLE EOT 1 to 4 with bytes the test
// chooses). Runs natively and, for the Windows build, under Wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include "local_daemon.h"
#endif

#include <nlohmann/json.hpp>

#include "command_run.h"
#include "loopback.h"
#ifdef TILLORO_QUEUE_TESTS
#include "cups_server.h"
#endif

using ::testing::HasSubstr;

namespace {

// GS ( H fn 48 before its four-character id.
const std::string kConfirmRequest("\x1d\x28\x48\x06\x00\x30\x30", 7);

// A network printer on 127.0.0.1: takes connections one after another,
// answers status requests, keeps what each connection sent.
class PlayedPrinter {
public:
    // answers: to DLE EOT 1 to 4. A printer that confirms answers each
    // print confirmation request GS ( H fn 48 with 37 22 id 00 once it
    // has read it (everything before it has "printed").
    explicit PlayedPrinter(std::vector<int> answers, bool confirms = false)
        : answers_(std::move(answers)), confirms_(confirms) {
        loopback::startSockets();
        thread_ = std::thread([this] { serve(); });
    }
    ~PlayedPrinter() {
        stop_ = true;
        thread_.join();
    }
    unsigned short port() const { return listener_.port(); }
    // The jobs received, once there are at least count of them (or after
    // 5 s): the command may exit before this printer has read the end of
    // its connection.
    std::vector<std::string> jobs(size_t count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return jobs_.size() >= count; });
        return jobs_;
    }

private:
    void serve() {
        while (!stop_) {
            loopback::Socket client = listener_.accept(100);
            if (client == loopback::noSocket) continue;
            std::string job;
            int state = 0;
            for (;;) {
                std::string piece;
                const int n = loopback::recvSome(client, piece, 3000);
                if (n <= 0) break;
                for (char c : piece) {
                    const auto b = static_cast<unsigned char>(c);
                    if (state == 2 && b >= 1 && b <= 4 && answers_[b - 1] >= 0)
                        loopback::sendAll(client, std::string(1, static_cast<char>(answers_[b - 1])));
                    state = b == 0x10 ? 1 : (state == 1 && b == 0x04) ? 2 : 0;
                }
                const size_t before = job.size();
                job += piece;
                for (size_t at = before < 10 ? 0 : before - 10; confirms_;) {
                    at = job.find(kConfirmRequest, at);
                    if (at == std::string::npos || at + kConfirmRequest.size() + 4 > job.size()) break;
                    at += kConfirmRequest.size();
                    loopback::sendAll(client, std::string("\x37\x22", 2) + job.substr(at, 4) + '\0');
                }
            }
            loopback::close(client);
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(job);
            arrived_.notify_all();
        }
    }

    std::vector<int> answers_;  // -1: no answer
    bool confirms_;
    loopback::Listener listener_;
    // Written by the destructor's thread and read by serve(), hence atomic; jobs_ is shared in the
    // same way and guarded by mutex_.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> jobs_;
    std::thread thread_;
};

// Names our driver explicitly where the platform's search might not find
// it (the sanitizer runtimes hide the library's own $ORIGIN from dlopen).
std::string withDriver(const std::string& arguments) {
#ifdef TILLORO_DRIVER_FILE
    for (const char* command : {"send ", "status ", "list ", "print "}) {
        const std::string word = command;
        if ((arguments + " ").compare(0, word.size(), word) == 0 &&
            arguments.find("--help") == std::string::npos)
            return word + "--driver \"" TILLORO_DRIVER_FILE "\" " + (arguments + " ").substr(word.size());
    }
#endif
    return arguments;
}

// The arguments go through the shell as they are, so a test can redirect input with <. Error
// output is merged in, so the checks on output cover both streams.
CommandRun tilloro(const std::string& given) {
    const std::string arguments = withDriver(given);
#ifdef _WIN32
    // tilloro.exe sits beside this test, in bin/.
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir = self;
    // Keeps the last separator, so the program's name can be added directly.
    dir = dir.substr(0, dir.find_last_of("\\/") + 1);
    const std::string command = "\"" + dir + "tilloro.exe\" " + arguments + " 2>&1";
#else
    const std::string command = std::string("\"") + TILLORO_COMMAND + "\" " + arguments + " 2>&1";
#endif
    return runCommand(command);
}

std::string address(const PlayedPrinter& printer) {
    return "tcp://127.0.0.1:" + std::to_string(printer.port()) + "?timeout=2000";
}

// Binary mode keeps Windows from turning \n into \r\n. The temporary stream closes at the end of
// the statement, so the bytes are on disk before the command starts; the relative name works
// because the child shares this working directory.
std::string writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
    return name;
}

TEST(TilloroSend, FilesArriveWholeAndInOrder) {
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    std::string logo(200000, '\0');
    for (size_t i = 0; i < logo.size(); ++i) logo[i] = static_cast<char>(i * 7);
    const std::string first = writeFile("tilloro-send-1.bin", "\x1b@Hello\n");
    const std::string second = writeFile("tilloro-send-2.bin", logo);
    const CommandRun run = tilloro("send " + address(printer) + " " + first + " " + second);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(printer.jobs().size(), 1u);
    EXPECT_EQ(printer.jobs()[0], "\x1b@Hello\n" + logo);
    EXPECT_THAT(run.output, HasSubstr("tilloro: sent " + std::to_string(8 + logo.size()) + " bytes from 2 files to " +
                                      address(printer)));
}

// "-" among the files is standard input, in its place.
TEST(TilloroSend, ADashIsStandardInput) {
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    const std::string first = writeFile("tilloro-dash-1.bin", "first\n");
    const std::string input = writeFile("tilloro-dash-in.bin", "from stdin\n");
    const CommandRun run = tilloro("send -q " + address(printer) + " " + first + " - < " + input);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(printer.jobs().size(), 1u);
    EXPECT_EQ(printer.jobs()[0], "first\nfrom stdin\n");
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("sent")));  // quiet
}

// A directory among the files stops the command before it opens the
// printer: no job at all, not an empty one.
TEST(TilloroSend, ADirectoryIsRefusedBeforeAnythingIsSent) {
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    const std::string first = writeFile("tilloro-dir-1.bin", "first\n");
    const CommandRun run = tilloro("send " + address(printer) + " " + first + " .");
    EXPECT_EQ(run.exitCode, 66) << run.output;
    EXPECT_THAT(run.output, HasSubstr("cannot read ."));
    EXPECT_TRUE(printer.jobs(1).empty());
}

TEST(TilloroSend, StandardInputWhenNoFileIsNamed) {
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    const std::string input = writeFile("tilloro-stdin.bin", std::string("line 1\nline 2\n\x1dV\x01", 17));
    const CommandRun run = tilloro("send " + address(printer) + " < " + input);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(printer.jobs().size(), 1u);
    EXPECT_EQ(printer.jobs()[0], std::string("line 1\nline 2\n\x1dV\x01", 17));
}

TEST(TilloroSend, FailuresSayWhyAndExitNonZero) {
    const CommandRun unreachable =
        tilloro("send tcp://127.0.0.1:" + std::to_string(loopback::unusedPort()) + " tilloro-send-1.bin");
    EXPECT_EQ(unreachable.exitCode, 2);
    EXPECT_THAT(unreachable.output, HasSubstr("cannot open tcp://127.0.0.1:"));

    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    const CommandRun missing = tilloro("send " + address(printer) + " no-such-file.bin");
    EXPECT_EQ(missing.exitCode, 66);
    EXPECT_THAT(missing.output, HasSubstr("cannot read no-such-file.bin"));

    // A malformed address is a usage error, not a printer that cannot be
    // opened.
    const CommandRun bad = tilloro("send tcp://127.0.0.1:70000 tilloro-send-1.bin");
    EXPECT_EQ(bad.exitCode, 64) << bad.output;
    EXPECT_THAT(bad.output, HasSubstr("port \"70000\" out of range"));
    EXPECT_THAT(bad.output, ::testing::Not(HasSubstr("cannot open")));
}

// A driver named on the command line that cannot be loaded is an error,
// not a silent fall-back to the default driver.
TEST(TilloroCommandLine, ANamedDriverThatCannotBeLoadedIsAnError) {
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    const std::string job = writeFile("tilloro-driver.bin", "job\n");
    for (const std::string command : {"send", "print", "status", "list"}) {
        SCOPED_TRACE(command);
        const std::string operands = command == "send" || command == "print" ? address(printer) + " " + job
                                     : command == "status" ? address(printer) : "";
        const CommandRun run = tilloro(command + " --driver no-such-driver-library " + operands);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_THAT(run.output, HasSubstr("cannot load the driver library no-such-driver-library"));
    }
    EXPECT_TRUE(printer.jobs(0).empty());
}

// A bad input anywhere in the list sends nothing at all: not the files
// before it.
TEST(TilloroSend, EveryInputIsCheckedBeforeThePrinterIsOpened) {
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    const std::string good = writeFile("tilloro-send-good.bin", "\x1b@first\n");
    struct Case {
        const char* input;
        const char* says;
    };
    for (const Case& c : {Case{"no-such-file.bin", "cannot read no-such-file.bin"},
                          Case{".", "cannot read ."}}) {
        SCOPED_TRACE(c.input);
        const CommandRun run = tilloro("send " + address(printer) + " " + good + " " + c.input);
        EXPECT_EQ(run.exitCode, 66) << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.says));
    }
    // The printer takes its connections in turn: the first it sees must
    // be the job sent after the failed ones.
    const CommandRun last = tilloro("send " + address(printer) + " " +
                                    writeFile("tilloro-send-last.bin", "last\n"));
    EXPECT_EQ(last.exitCode, 0) << last.output;
    ASSERT_FALSE(printer.jobs().empty());
    EXPECT_EQ(printer.jobs().front(), "last\n");
}

TEST(TilloroStatus, ReportsWhatThePrinterAnswered) {
    struct Case {
        std::vector<int> answers;
        int exitCode;
        const char* json;
    };
    // Everything after the address.
    const Case cases[] = {
        {{0x12, 0x12, 0x12, 0x12}, 0,
         "\"online\":true,\"cover_open\":false,\"paper_near_end\":false,\"paper_out\":false,"
         "\"printer_error\":false,\"recoverable_error\":false,\"unrecoverable_error\":false,"
         "\"autocutter_error\":false,\"mechanical_error\":false,\"drawer\":false,\"feed_button\":false,"
         "\"raw\":[\"12\",\"12\",\"12\",\"12\"],\"source\":\"status_replies\",\"port_status\":null}"},
        {{0x5A, 0x16, 0x12, 0x72}, 1,
         "\"online\":false,\"cover_open\":true,\"paper_near_end\":false,\"paper_out\":true,"
         "\"printer_error\":false,\"recoverable_error\":false,\"unrecoverable_error\":false,"
         "\"autocutter_error\":false,\"mechanical_error\":false,\"drawer\":false,\"feed_button\":true,"
         "\"raw\":[\"5A\",\"16\",\"12\",\"72\"],\"source\":\"status_replies\",\"port_status\":null}"},
        // Only DLE EOT 1 answered: the paper and error state are unknown,
        // which has an exit code of its own.
        {{0x16, -1, -1, -1}, 3,
         "\"online\":true,\"cover_open\":null,\"paper_near_end\":null,\"paper_out\":null,"
         "\"printer_error\":null,\"recoverable_error\":null,\"unrecoverable_error\":null,"
         "\"autocutter_error\":null,\"mechanical_error\":null,\"drawer\":true,\"feed_button\":false,"
         "\"raw\":[\"16\",null,null,null],\"source\":\"status_replies\",\"port_status\":null}"},
    };
    for (const Case& c : cases) {
        PlayedPrinter printer(c.answers);
        const CommandRun run = tilloro("status --json --timeout=1000 " + address(printer));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_THAT(run.output,
                    HasSubstr("{\"address\":\"" + address(printer) + "\",\"error\":null," + c.json + "\n"));
    }
}

// The JSON object a command printed (its first line that begins with "{").
nlohmann::json jsonOf(const std::string& output) {
    const size_t begin = output[0] == '{' ? 0 : output.find("\n{") + 1;
    if (begin == 0 && output[0] != '{') return nlohmann::json();
    return nlohmann::json::parse(output.substr(begin, output.find('\n', begin) - begin), nullptr, false);
}

// No answer, no printer, a malformed address: still one object, "error"
// the reason on one line, and nothing else known. A script can test
// "error" alone: it is never false, and the printer's own error flag is
// printer_error.
TEST(TilloroStatus, JsonIsOneObjectEvenWhenThePrinterCannotBeAsked) {
    PlayedPrinter silent({-1, -1, -1, -1});
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(loopback::unusedPort());
    struct Case {
        std::string address;
        int exitCode;
        const char* reason;
    } const cases[] = {{address(silent), 2, "no answer"},
                       {refused, 2, "refused the connection"},
                       {"tcp://127.0.0.1:70000", 64, "port \"70000\" out of range"},
                       {"127.0.0.1:9100", 64, "did you mean tcp://127.0.0.1:9100?"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const CommandRun run = tilloro("status --json -t 300 " + c.address);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        const nlohmann::json j = jsonOf(run.output);
        ASSERT_TRUE(j.is_object()) << run.output;
        EXPECT_EQ(j.value("address", ""), c.address);
        ASSERT_TRUE(j["error"].is_string()) << run.output;
        const std::string error = j["error"];
        EXPECT_THAT(error, HasSubstr(c.reason));
        EXPECT_EQ(error.find('\n'), std::string::npos);
        for (const auto& field : j.items()) {
            if (field.key() == "address" || field.key() == "error") continue;
            if (field.key() == "raw") EXPECT_EQ(field.value(), nlohmann::json::parse("[null,null,null,null]"));
            else EXPECT_TRUE(field.value().is_null()) << field.key();
        }
    }
#ifndef _WIN32
    // A reason that quotes what the user gave stays one line.
    const CommandRun run = tilloro("status --json --driver 'no\nsuch' " + address(silent));
    EXPECT_EQ(run.exitCode, 2) << run.output;
    const nlohmann::json j = jsonOf(run.output);
    ASSERT_TRUE(j["error"].is_string()) << run.output;
    EXPECT_THAT(j["error"].get<std::string>(), HasSubstr("cannot load the driver library no such"));
#endif
}

TEST(TilloroStatus, TheOutputSaysWhereTheStatusCameFrom) {
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    const CommandRun run = tilloro("status --timeout=1000 " + address(printer));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("network printer 127.0.0.1:" + std::to_string(printer.port()) +
                                      ": from the printer's status replies"));
    EXPECT_THAT(run.output, HasSubstr("raw replies:     12 12 12 12"));

    PlayedPrinter firstOnly({0x12, -1, -1, -1});
    const CommandRun partly = tilloro("status --timeout=500 " + address(firstOnly));
    EXPECT_EQ(partly.exitCode, 3) << partly.output;
    EXPECT_THAT(partly.output, HasSubstr("online:          yes"));
    EXPECT_THAT(partly.output, HasSubstr("paper out:       unknown"));
    EXPECT_THAT(partly.output, HasSubstr("error:           unknown"));
}

// A network printer has no port status to fall back on.
TEST(TilloroStatus, APrinterThatDoesNotAnswerCannotBeReached) {
    // It accepts the connection and reads the requests but stays silent, so a successful connect
    // alone must not count as a status.
    PlayedPrinter silent({-1, -1, -1, -1});
    const CommandRun run = tilloro("status -t 300 " + address(silent));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.output, HasSubstr("no answer"));
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("port status")));
}

TEST(TilloroList, ANetworkProbeFindsThePrinter) {
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    const CommandRun run = tilloro("list --json --network 127.0.0.1/32 --port " + std::to_string(printer.port()));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("\"address\":\"tcp://127.0.0.1:" + std::to_string(printer.port()) + "\""));
    // A bad range stops the command before anything is printed: no list,
    // no beginning of a JSON array.
    for (const char* format : {"", "--json "}) {
        const CommandRun tooLarge = tilloro(std::string("list ") + format + "--network 10.0.0.0/8");
        EXPECT_EQ(tooLarge.exitCode, 64);
        EXPECT_THAT(tooLarge.output, ::testing::StartsWith("tilloro: list: network range \"10.0.0.0/8\" is too large"));
    }
}

#ifdef TILLORO_QUEUE_TESTS
// A raw CUPS queue on a private scheduler (CUPS_SERVER, which the command
// inherits), whose device is a printer this test plays.
TEST(TilloroQueue, SendAndListThroughACupsQueue) {
    if (!cupstest::CupsServer::installed()) GTEST_SKIP() << "cupsd is not installed";
    loopback::Listener device;
    ASSERT_TRUE(device.ok());
    const std::string uri = "socket://127.0.0.1:" + std::to_string(device.port());
    cupstest::CupsServer cups({{"TlToolQueue", uri, true}});
    ASSERT_EQ(cups.failure(), "");

    const std::string job = std::string("\x1b@queue\0job\n\x1dV\x01", 15);
    const CommandRun sent = tilloro("send queue:TlToolQueue " + writeFile("tilloro-queue.bin", job));
    EXPECT_EQ(sent.exitCode, 0) << sent.output;
    loopback::Socket s = device.accept(20000);
    ASSERT_NE(s, loopback::noSocket) << cups.errorLog();
    EXPECT_EQ(loopback::recvUntilClosed(s, 20000), job);
    loopback::close(s);

    // A queue has no status to ask; asking it makes no (empty) job.
    const std::string jobs = "lpstat -W all -o TlToolQueue 2>&1";
    const CommandRun before = runCommand(jobs);
    const CommandRun status = tilloro("status QUEUE:TlToolQueue");
    EXPECT_EQ(status.exitCode, 2) << status.output;
    EXPECT_THAT(status.output, HasSubstr("has no status to ask: a print queue takes jobs only"));
    EXPECT_EQ(runCommand(jobs).output, before.output) << "the status request made a job";

    const CommandRun missing = tilloro("send queue:NoSuchQueue tilloro-queue.bin");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_THAT(missing.output, HasSubstr("there is no print queue NoSuchQueue"));

    const CommandRun text = tilloro("list");
    EXPECT_EQ(text.exitCode, 0) << text.output;
    EXPECT_THAT(text.output, ::testing::ContainsRegex("queue:TlToolQueue +queue +.*" + uri));
    const CommandRun json = tilloro("list --json");
    EXPECT_THAT(json.output, HasSubstr("\"kind\":\"queue\",\"address\":\"queue:TlToolQueue\""));
    EXPECT_THAT(json.output, HasSubstr("\"port\":\"" + uri + "\",\"queue\":\"TlToolQueue\""));
}
#endif

#ifdef __linux__
// Where udev's daemon is not running (as in this test's container) the USB
// events come from the kernel itself: watch listens until interrupted, and
// says nothing of a missing source.
TEST(TilloroWatch, WatchesUsbDevicesWhereUdevIsNotRunning) {
    if (access("/run/udev/control", F_OK) == 0) GTEST_SKIP() << "udev is running here";
    const CommandRun run = runCommand(std::string("timeout --preserve-status -s INT 2 \"") + TILLORO_COMMAND +
                                      "\" watch 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("watching USB devices"));
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("no source")));
}
#endif

TEST(TilloroCommandLine, HelpVersionAndUsageErrors) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"--help", 0, "Exit codes:"},
        {"--help", 0, "queue:NAME"},
        {"--version", 0, "tilloro "},
        {"send --version", 0, "tilloro "},
        {"status --version", 0, "tilloro "},
        {"list --version", 0, "tilloro "},
        {"watch --version", 0, "tilloro "},
        {"status --help", 0, "3 when it reports no problem but its\npaper or error state is unknown"},
        {"list --help", 0, "print queues of the\nsystem's spooler (queue)"},
        {"list --help", 0, "serial, manufacturer, product, path, port"},
        {"list --port abc", 64, "bad port \"abc\": not a number"},
        {"list --timeout 0", 64, "bad timeout \"0\": give a number from 1 to 60000"},
        {"status extra tcp://127.0.0.1", 64, "give one printer address"},
        {"send --help", 0, "--quiet"},
        {"status --help", 0, "--json"},
        {"list --help", 0, "--network CIDR"},
        {"watch --help", 0, "Ctrl-C"},
        {"", 64, "usage: tilloro COMMAND"},
        {"frobnicate tcp://127.0.0.1", 64, "unknown command \"frobnicate\""},
        {"print tcp://127.0.0.1", 64, "no file to print"},
        {"send", 64, "no printer address"},
        {"status --timeout=soon tcp://127.0.0.1", 64, "bad timeout \"soon\""},
        {"status --bogus tcp://127.0.0.1", 64, "Run 'tilloro status --help'"},
        {"send printer.example:9100 x.bin", 64, "did you mean tcp://printer.example:9100?"},
        {"print --cut=sideways tcp://127.0.0.1 x.txt", 64, "--cut is partial or full"},
        {"print --help", 0, "-p, --profile NAME|FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandRun run = tilloro(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.says));
    }
}

// A printer that reads the start of a job and then resets the connection:
// the job is lost, and the command says so and exits 1, whether the loss
// shows in a write (a large job) or only at the close (a job the socket
// took whole; only where the system counts what the printer acknowledged,
// which Wine does not).
TEST(TilloroSend, AJobThePrinterDroppedIsAFailure) {
    loopback::startSockets();
#ifdef _WIN32
    const size_t sizes[] = {1 << 20};
#else
    const size_t sizes[] = {16 << 10, 1 << 20};
#endif
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        loopback::Listener listener;
        ASSERT_TRUE(listener.ok());
        listener.setReceiveBuffer(4096);
        std::thread printer([&] {
            loopback::Socket s = listener.accept(20000);
            if (s == loopback::noSocket) return;
            std::string some;
            while (some.size() < 1000 && loopback::recvSome(s, some, 10000) > 0) {
            }
            loopback::resetAndClose(s);
        });
        const std::string job = writeFile("tilloro-dropped.bin", std::string(size, 'x'));
        const CommandRun run = tilloro("send tcp://127.0.0.1:" + std::to_string(listener.port()) +
                                       "?timeout=300 " + job);
        printer.join();
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_THAT(run.output, HasSubstr("network printer 127.0.0.1:" +
                                          std::to_string(listener.port())));
    }
}

// A printer that does not take the connection (its accept queue is full)
// answers nothing: the command gives up within its --timeout, not after the
// network open's own 5 s.
TEST(TilloroStatus, TheTimeoutBoundsTheConnectionToo) {
    loopback::Listener listener(false, 0);
    ASSERT_TRUE(listener.ok());
    std::vector<loopback::Socket> fillers;
    bool full = false;
    for (int i = 0; i < 32 && !full; ++i) {
        fillers.push_back(loopback::startConnect(listener.port()));
        full = !loopback::connectedWithin(fillers.back(), 1000);
    }
    ASSERT_TRUE(full) << "the accept queue never filled";
    const auto start = std::chrono::steady_clock::now();
    const CommandRun run = tilloro("status --timeout 1000 tcp://127.0.0.1:" + std::to_string(listener.port()));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_LT(took, std::chrono::milliseconds(4000)) << run.output;
    for (loopback::Socket s : fillers) loopback::close(s);
}

// The id of the confirmation request that ends the receipt.
std::string confirmationIdOf(const std::string& job) {
    const size_t at = job.rfind(kConfirmRequest);
    return at == std::string::npos ? std::string() : job.substr(at + kConfirmRequest.size(), 4);
}

// A late answer to an earlier receipt must not confirm the next one: every
// run asks with an id of its own, of characters that no status reply can
// be taken for.
TEST(TilloroPrint, EachConfirmationHasAnIdOfItsOwn) {
    const std::string text = writeFile("tilloro-confirm.txt", "Total 2.40\n");
    std::vector<std::string> ids;
    for (int run = 0; run < 3; ++run) {
        PlayedPrinter printer({0x12, 0x12, 0x12, 0x12}, true);
        const CommandRun printed = tilloro("print --confirm=5000 " + address(printer) + " " + text);
        EXPECT_EQ(printed.exitCode, 0) << printed.output;
        EXPECT_THAT(printed.output, HasSubstr("printed"));
        ASSERT_EQ(printer.jobs().size(), 1u);
        const std::string id = confirmationIdOf(printer.jobs()[0]);
        ASSERT_EQ(id.size(), 4u) << "no confirmation request in the job";
        for (char c : id) EXPECT_NE(c & 0x93, 0x12) << "id " << id << " has a character a status reply matches";
        ids.push_back(id);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
}

// A queue answers nothing: --confirm there would print the job and then
// fail, and a script that retries would print it again.
TEST(TilloroPrint, ConfirmIsRefusedForAQueueBeforeAnythingIsSent) {
    const std::string text = writeFile("tilloro-queue-confirm.txt", "Total 2.40\n");
    const CommandRun run = tilloro("print --confirm queue:Receipts " + text);
    EXPECT_EQ(run.exitCode, 64) << run.output;
    EXPECT_THAT(run.output, HasSubstr("a print queue sends no confirmation back"));
}

// What is neither text nor a PNG or JPEG image, told by its content, is
// refused before the printer is opened: no job at all.
TEST(TilloroPrint, WhatIsNeitherTextNorAnImageIsRefused) {
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    } const cases[] = {
        {"tilloro-print.bmp", std::string("BM\x36\x10\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14),
         "not text or a PNG/JPEG image"},
        {"tilloro-print.gif", std::string("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13), "not text or a PNG/JPEG image"},
        {"tilloro-print-latin1.txt", "Caf\xe9 2.40\n", "not text or a PNG/JPEG image"},
        // A PNG by its content that is none: the image decoder's reason
        // (libpng's, or Windows' imaging component's).
        {"tilloro-print.png", "\x89PNG\r\n\x1a\nnot really", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun run = tilloro("print " + address(printer) + " " + writeFile(c.name, c.bytes));
        EXPECT_EQ(run.exitCode, 66) << run.output;
        EXPECT_THAT(run.output, HasSubstr(std::string(c.name) + ": "));
        EXPECT_THAT(run.output, HasSubstr(c.says));
    }
    for (const char* options : {"", "-p . "}) {
        SCOPED_TRACE(options);
        const std::string file = *options ? writeFile("tilloro-print-dir.txt", "text\n") : ".";
        const CommandRun run = tilloro(std::string("print ") + options + address(printer) + " " + file);
        EXPECT_EQ(run.exitCode, 66) << run.output;
        EXPECT_THAT(run.output, HasSubstr("it is a directory"));
    }
    EXPECT_TRUE(printer.jobs(0).empty());
}

TEST(TilloroPrint, AnUnknownProfileNamesTheBuiltInOnes) {
    const CommandRun run = tilloro("print -p 80MM tcp://127.0.0.1 " + writeFile("tilloro-profile.txt", "x\n"));
    EXPECT_EQ(run.exitCode, 64) << run.output;
    EXPECT_THAT(run.output, HasSubstr("unknown profile \"80MM\": the built-in profiles are 80mm, 58mm, impact40, 80mm-jp, "
                                          "80mm-cn, 80mm-tw and 80mm-kr"));
}

// --raw as tilloro send: the bytes exactly, no initialise command before
// them; what --cut asks follows them. "-" is standard input.
TEST(TilloroPrint, RawSendsTheFilesBytesExactly) {
    const std::string first = std::string("\x1b\x61\x01" "centred\n\0", 12);
    const std::string input = writeFile("tilloro-raw-in.bin", "from stdin\n");
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    const CommandRun run =
        tilloro("print --raw " + address(printer) + " " + writeFile("tilloro-raw.bin", first) + " - < " + input);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    PlayedPrinter cutting({0x12, 0x12, 0x12, 0x12});
    const CommandRun cut = tilloro("print --raw --cut " + address(cutting) + " tilloro-raw.bin");
    EXPECT_EQ(cut.exitCode, 0) << cut.output;
    ASSERT_EQ(printer.jobs().size(), 1u);
    EXPECT_EQ(printer.jobs()[0], first + "from stdin\n");
    ASSERT_EQ(cutting.jobs().size(), 1u);
    EXPECT_EQ(cutting.jobs()[0].substr(0, first.size()), first);
    EXPECT_THAT(cutting.jobs()[0].substr(first.size()), HasSubstr("\x1dV"));
}

// Tabs stop every 8 columns; the characters no code page has are one note
// for the receipt, with how many, which and what they became (characters
// of the private use area: no font has them, so they are not drawn).
TEST(TilloroPrint, TabsAndReplacedCharactersInText) {
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    const std::string text = writeFile("tilloro-tabs.txt",
                                       "Tea\t2.40\nCoffee and cake\t3.10\r\n"
                                       "\xee\x80\x80 \xee\x80\x80 \xee\x80\x81 caf\xc3\xa9\n");
    const CommandRun run = tilloro("print " + address(printer) + " " + text);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(printer.jobs().size(), 1u);
    const std::string job = printer.jobs()[0];
    EXPECT_THAT(job, HasSubstr("Tea     2.40\nCoffee and cake 3.10\n"));
    EXPECT_THAT(job, HasSubstr("? ? ? caf"));
    EXPECT_THAT(run.output, HasSubstr("note: 3 characters in none of the printer's code pages printed as \"?\": "
                                      "U+E000 \xee\x80\x80 (2 times), U+E001 \xee\x80\x81\n"));
    // (Other notes, such as a code page the system lacks, may come too.)
    size_t notes = 0;
    for (size_t at = 0; (at = run.output.find("U+", at)) != std::string::npos; ++at) ++notes;
    EXPECT_EQ(notes, 2u) << run.output;
}

#ifndef _WIN32
// The preview's folder is made when it is missing (the renderer is not in
// the Windows build).
TEST(TilloroPrint, ThePreviewFolderIsCreated) {
    const std::string dir = "tilloro-preview-" + std::to_string(getpid()) + "/receipts";
    const CommandRun run =
        tilloro("print --preview " + dir + " --preview-only " + writeFile("tilloro-preview.txt", "Total\n"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(access((dir + "/receipt.png").c_str(), F_OK), 0) << run.output;
}
#endif

#ifndef _WIN32
// A printer served by a local daemon (unix:PATH): the job arrives, its
// status is asked through the socket, and a daemon that drops the job
// unread fails the command.
TEST(TilloroLocalSocket, SendsAsksStatusAndReportsADroppedJob) {
    const std::string job = writeFile("tilloro-local.bin", "\x1b@Hello\n");
    local::LocalDaemon daemon([](int fd, local::LocalDaemon& d) { local::readToTheEnd(fd, d); });
    const CommandRun sent = tilloro("send " + daemon.address() + " " + job);
    EXPECT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_THAT(sent.output, HasSubstr("tilloro: sent 8 bytes from " + job + " to " + daemon.address()));
    daemon.waitServed();
    EXPECT_EQ(daemon.received, "\x1b@Hello\n");

    local::LocalDaemon asked([](int fd, local::LocalDaemon& d) { local::readToTheEnd(fd, d); });
    const CommandRun status = tilloro("status " + asked.address());
    EXPECT_EQ(status.exitCode, 0) << status.output;
    EXPECT_THAT(status.output, HasSubstr("online:          yes"));

    local::LocalDaemon dropping([](int fd, local::LocalDaemon& d) { local::waitForBytes(fd, d); });
    const CommandRun dropped = tilloro("send " + dropping.address() + " " + job);
    EXPECT_EQ(dropped.exitCode, 1) << dropped.output;
    EXPECT_THAT(dropped.output, HasSubstr("local socket " + dropping.path()));
}
#endif

}  // namespace

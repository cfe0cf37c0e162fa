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
#endif

#include "command_run.h"
#include "loopback.h"
#ifdef TILLORO_QUEUE_TESTS
#include "cups_server.h"
#endif

using ::testing::HasSubstr;

namespace {

// A network printer on 127.0.0.1: takes connections one after another,
// answers status requests, keeps what each connection sent.
class PlayedPrinter {
public:
    explicit PlayedPrinter(std::vector<int> answers) : answers_(std::move(answers)) {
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
                job += piece;
            }
            loopback::close(client);
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(job);
            arrived_.notify_all();
        }
    }

    std::vector<int> answers_;  // -1: no answer
    loopback::Listener listener_;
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
    for (const char* command : {"send ", "status ", "list "}) {
        const std::string word = command;
        if ((arguments + " ").compare(0, word.size(), word) == 0 &&
            arguments.find("--help") == std::string::npos)
            return word + "--driver \"" TILLORO_DRIVER_FILE "\" " + (arguments + " ").substr(word.size());
    }
#endif
    return arguments;
}

CommandRun tilloro(const std::string& given) {
    const std::string arguments = withDriver(given);
#ifdef _WIN32
    // tilloro.exe sits beside this test, in bin/.
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir = self;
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

    const CommandRun bad = tilloro("send serial:COM1");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_THAT(bad.output, HasSubstr("no baud rate"));
}

TEST(TilloroStatus, ReportsWhatThePrinterAnswered) {
    struct Case {
        std::vector<int> answers;
        int exitCode;
        const char* json;
    };
    const Case cases[] = {
        {{0x12, 0x12, 0x12, 0x12}, 0,
         "{\"online\":true,\"cover_open\":false,\"paper_near_end\":false,\"paper_out\":false,"
         "\"error\":false,\"drawer\":false,\"raw\":[18,18,18,18],"
         "\"source\":\"status_replies\",\"port_status\":null}"},
        {{0x1A, 0x16, 0x12, 0x72}, 1,
         "{\"online\":false,\"cover_open\":true,\"paper_near_end\":false,\"paper_out\":true,"
         "\"error\":false,\"drawer\":false,\"raw\":[26,22,18,114],"
         "\"source\":\"status_replies\",\"port_status\":null}"},
        {{0x16, -1, -1, -1}, 0,
         "{\"online\":true,\"cover_open\":null,\"paper_near_end\":null,\"paper_out\":null,"
         "\"error\":null,\"drawer\":true,\"raw\":[22,null,null,null],"
         "\"source\":\"status_replies\",\"port_status\":null}"},
    };
    for (const Case& c : cases) {
        PlayedPrinter printer(c.answers);
        const CommandRun run = tilloro("status --json --timeout=1000 " + address(printer));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.json));
    }
}

TEST(TilloroStatus, TheOutputSaysWhereTheStatusCameFrom) {
    PlayedPrinter printer({0x12, 0x12, 0x12, 0x12});
    const CommandRun run = tilloro("status --timeout=1000 " + address(printer));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("from the printer's status replies"));
    EXPECT_THAT(run.output, HasSubstr("raw replies:     12 12 12 12"));
}

// A network printer has no port status to fall back on.
TEST(TilloroStatus, APrinterThatDoesNotAnswerCannotBeReached) {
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
    const CommandRun tooLarge = tilloro("list --network 10.0.0.0/8");
    EXPECT_EQ(tooLarge.exitCode, 64);
    EXPECT_THAT(tooLarge.output, HasSubstr("too large"));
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

TEST(TilloroCommandLine, HelpVersionAndUsageErrors) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"--help", 0, "Exit codes:"},
        {"--version", 0, "tilloro "},
        {"send --help", 0, "--quiet"},
        {"status --help", 0, "--json"},
        {"list --help", 0, "--network CIDR"},
        {"watch --help", 0, "Ctrl-C"},
        {"", 64, "usage: tilloro COMMAND"},
        {"frobnicate tcp://127.0.0.1", 64, "unknown command \"frobnicate\""},
        {"print tcp://127.0.0.1", 64, "no file to print"},
        {"send", 64, "no printer address"},
        {"status --timeout=soon tcp://127.0.0.1", 64, "bad timeout \"soon\""},
        {"status --bogus tcp://127.0.0.1", 64, "bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandRun run = tilloro(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.says));
    }
}

}  // namespace

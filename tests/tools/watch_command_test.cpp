// tilloro watch ADDRESS [--json] against the virtual printer, whose state
// the test changes through its control port: one line for the status at
// first and one per change, in words or as one JSON object a line; exit 0
// on an interrupt, 1 when the connection is lost (the printer reboots), 2
// when the printer cannot be opened.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "virtual_printer.h"

namespace {

using namespace vprinter;
using Json = nlohmann::json;

// tilloro watch as a child process: its standard output read line by
// line, its standard error kept in a file.
class Watch {
public:
    explicit Watch(const std::vector<std::string>& arguments) {
        errors_ = fs::temp_directory_path() / ("tlx-watch-" + std::to_string(getpid()) + "-" +
                                               std::to_string(counter_++) + ".err");
        std::vector<std::string> args = {TILLORO_COMMAND, "watch", "--driver", TILLORO_DRIVER_FILE};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string errors = errors_.string();
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~Watch() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        std::error_code ignored;
        fs::remove(errors_, ignored);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // The next line it printed, without its newline; empty if none came
    // within timeoutMs (or the output ended).
    std::string line(int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const std::size_t newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string first = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return first;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buffer[512];
            const ssize_t got = read(out_, buffer, sizeof buffer);
            if (got <= 0) return {};
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void interrupt() { kill(pid_, SIGINT); }

    // Its exit code once it exits by itself within timeoutMs; -1 if it did
    // not (it is then killed), -2 if a signal ended it.
    int exitCode(int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

    std::string errors() const {
        std::ifstream file(errors_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    bool started() const { return pid_ > 0 && out_ >= 0; }

private:
    static inline int counter_ = 0;
    fs::path errors_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

std::string addressOf(const VirtualPrinter& printer) {
    return "tcp://127.0.0.1:" + std::to_string(printer.port());
}

// "2027-01-05T03:04:05 online": the time, then the state in words.
std::string wordsOf(const std::string& line) {
    static const std::string form = "dddd-dd-ddTdd:dd:dd ";  // d: a digit
    bool timed = line.size() > form.size();
    for (std::size_t i = 0; timed && i < form.size(); ++i)
        timed = form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == form[i];
    return timed ? line.substr(form.size()) : "not a status line: \"" + line + "\"";
}

TEST(TilloroWatchPrinter, OneLineInWordsPerChangeUntilInterrupted) {
    VirtualPrinter printer({});
    ASSERT_TRUE(printer.started()) << printer.log();
    Watch watch({addressOf(printer)});
    ASSERT_TRUE(watch.started());
    ASSERT_EQ(wordsOf(watch.line()), "online") << watch.errors();

    // Each control line changes one thing, and the watch prints exactly
    // one line for it (a second line would be read as the next one's).
    const struct {
        const char* control;
        const char* words;
    } changes[] = {
        {"paper-out", "offline, paper out"},
        {"paper-in", "online"},
        {"near-end", "online, paper near end"},
        {"cover-open", "offline, cover open, paper near end"},
        {"cover-close", "online, paper near end"},
        {"drawer-open", "online, paper near end, drawer signal"},
        {"offline", "offline, paper near end, drawer signal"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.control);
        ASSERT_EQ(printer.control(change.control), "ok");
        EXPECT_EQ(wordsOf(watch.line()), change.words) << watch.errors();
    }

    watch.interrupt();
    EXPECT_EQ(watch.exitCode(), 0) << watch.errors();
    EXPECT_EQ(watch.line(200), "") << "nothing after the interrupt";
}

TEST(TilloroWatchPrinter, JsonOneObjectALineAndExit1WhenTheConnectionIsLost) {
    VirtualPrinter printer({});
    ASSERT_TRUE(printer.started()) << printer.log();
    const std::string address = addressOf(printer);
    Watch watch({"--json", address});
    ASSERT_TRUE(watch.started());

    const Json first = Json::parse(watch.line(), nullptr, false);
    ASSERT_TRUE(first.is_object()) << watch.errors();
    EXPECT_EQ(first["address"], address);
    EXPECT_EQ(first["state"], "online");
    EXPECT_EQ(first["online"], true);
    EXPECT_EQ(first["paper_out"], false);
    EXPECT_EQ(first["cover_open"], false);
    EXPECT_EQ(first["pushed"], true) << "the virtual printer pushes its status";
    EXPECT_TRUE(first["time"].is_string());

    ASSERT_EQ(printer.control("paper-out"), "ok");
    const Json out = Json::parse(watch.line(), nullptr, false);
    ASSERT_TRUE(out.is_object()) << watch.errors();
    EXPECT_EQ(out["state"], "offline, paper out");
    EXPECT_EQ(out["online"], false);
    EXPECT_EQ(out["paper_out"], true);

    // A reboot drops the connection without a word.
    ASSERT_EQ(printer.control("reboot"), "ok");
    EXPECT_EQ(watch.exitCode(), 1) << watch.errors();
    EXPECT_EQ(watch.line(200), "") << "no line for a lost connection";
    EXPECT_NE(watch.errors().find("connection was lost"), std::string::npos) << watch.errors();
}

TEST(TilloroWatchPrinter, Exit2WhenThePrinterCannotBeOpened) {
    // A port nobody listens on: bound for a moment, then let go.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(s);
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    for (const char* json : {"", "--json"}) {
        SCOPED_TRACE(*json ? "with --json" : "in words");
        std::vector<std::string> arguments;
        if (*json) arguments.push_back(json);
        arguments.push_back(refused);
        Watch watch(arguments);
        ASSERT_TRUE(watch.started());
        EXPECT_EQ(watch.exitCode(), 2) << watch.errors();
        EXPECT_EQ(watch.line(200), "");
        EXPECT_NE(watch.errors().find("cannot open " + refused), std::string::npos) << watch.errors();
    }
}

}  // namespace

// tilloro send ADDRESS [FILE...]: files (or standard input) sent to the
// printer unchanged, with a progress line on a terminal.
#include <stdio.h>

#include <chrono>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
// The Windows C runtime has these two POSIX calls under names with a leading underscore; the
// macros let the single terminal test in sendCommand compile on both.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "TilloroApi.h"
#include "command_line.h"
#include "commands.h"
#include "input_files.h"
#include "printer_access.h"

using namespace tilloro::command;

namespace {

// Upper limit of one fread and of the TlWrite that follows it. It also sets how finely a failed
// send is counted, and it keeps the cast of the chunk length to int in range.
constexpr size_t kChunk = 4096;

const CommandText kText{
    "send", "usage: tilloro send [OPTIONS] ADDRESS [FILE...]\n",
    "Sends the bytes of each FILE in turn, or of standard input when there is\n"
    "none (or for a FILE named -), to the printer at ADDRESS, unchanged. Every\n"
    "FILE is opened before the printer is: a missing file or a directory stops\n"
    "the command before anything is sent. Exits 0 only when every byte was\n"
    "handed over and the connection closed, and then says on standard error\n"
    "what went where (\"tilloro: sent 1234 bytes from 2 files to ADDRESS\");\n"
    "otherwise prints why and exits 1 (not every byte was taken), 2 (the\n"
    "printer cannot be opened), 64 (a malformed address) or 66 (a file cannot\n"
    "be read). On a terminal a progress line (bytes, rate, time left) is shown\n"
    "on standard error.\n"};

// Formats a byte count in steps of 1024, with one decimal from KiB upwards: 1023 gives "1023 B",
// 1536 gives "1.5 KiB". It takes a double because the rate passed to it is a fraction.
std::string size(double bytes) {
    char text[32];
    if (bytes < 1024) std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
    else std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024 * 1024));
    return text;
}

// Redraws one line on standard error by starting it with a carriage return. The total decides the
// form: above 0 there is a bar, a percentage and the time left; with 0 only the bytes and the
// rate.
class Progress {
public:
    Progress(bool shown, double total) : shown_(shown), total_(total), start_(Clock::now()) {}

    void update(double sent, bool last = false) {
        if (!shown_) return;
        const auto now = Clock::now();
        // At most one redraw per 100 ms, so small chunks don't flood the terminal. The last call
        // skips this check, otherwise the final count could go unseen.
        if (!last && now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // The mean since the start, not the speed of the latest chunk; 0 until the clock has
        // moved, which avoids a division by zero.
        const double rate = seconds > 0 ? sent / seconds : 0;
        char line[160];
        if (total_ > 0) {
            // With 262144 of 1048576 bytes sent after 2 seconds, part is 0.25, five of the 20
            // cells are filled, the rate is 128.0 KiB/s and the time left is 786432 / 131072 = 6
            // seconds, shown as 0:06.
            const double part = sent / total_;
            const int filled = static_cast<int>(part * 20);
            std::string bar(static_cast<size_t>(filled), '#');
            // Pads a short bar with spaces and cuts a long one, so the bar stays 20 wide even if
            // more bytes are sent than the total foresaw.
            bar.resize(20, ' ');
            const double left = rate > 0 ? (total_ - sent) / rate : 0;
            std::snprintf(line, sizeof line, "\r[%s] %3.0f%%  %s of %s  %s/s  %d:%02d left ",
                          bar.c_str(), part * 100, size(sent).c_str(), size(total_).c_str(),
                          size(rate).c_str(), static_cast<int>(left) / 60, static_cast<int>(left) % 60);
        } else {
            std::snprintf(line, sizeof line, "\r%s  %s/s ", size(sent).c_str(), size(rate).c_str());
        }
        std::fputs(line, stderr);
        if (last) std::fputs("\n", stderr);
        std::fflush(stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    double total_;
    Clock::time_point start_;
    Clock::time_point drawn_{};
};

}  // namespace

// Works in a fixed order: address checked, inputs opened, driver bound, printer opened, bytes
// copied, connection closed. The steps that can fail on a user's mistake come before the printer
// is touched.
int sendCommand(int argc, char** argv) {
    const char* driver = nullptr;
    bool quiet = false;
    const std::vector<std::string> operands =
        parseCommandLine(argc, argv, kText, {kDriverOption, {"quiet", 'q', kNoValue, "", "no progress line and no line on success"}},
                         [&](int key, const char* value) {
                             if (key == 'd') driver = value;
                             if (key == 'q') quiet = true;
                         });
    if (operands.empty()) fail(kExitUsage, "send: no printer address (see 'tilloro send --help')");
    const std::string address = operands[0];
    std::vector<std::string> files(operands.begin() + 1, operands.end());
    // The parsed result is dropped; the call is made for its exit on a malformed address, before
    // any file is opened.
    addressOrFail("send", address);

    // Every input is opened before the printer is, so that a bad name late
    // in the list sends nothing.
    double total = 0;
    // Runs parallel to files, so inputs[i] is named by files[i]. The exception is an empty files,
    // where inputs holds standard input alone and files[0] must not be read.
    std::vector<FILE*> inputs;
    if (files.empty()) inputs.push_back(binaryStandardInput());
    for (const std::string& name : files) {
        InputFile input = openInput("send", name);
        // A negative size adds nothing to the total, which then covers just the inputs whose size
        // is known.
        if (input.size >= 0) total += input.size;
        inputs.push_back(input.file);
    }
    bindDriver(driver);
    StreamHandle printer = openPrinter("send", address);
    Progress progress(!quiet && isatty(fileno(stderr)), files.empty() ? 0 : total);
    double sent = 0;
    char chunk[kChunk];
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (;;) {
            const size_t n = std::fread(chunk, 1, sizeof chunk, inputs[i]);
            if (n > 0) {
                const int taken = TlWrite(printer, chunk, static_cast<int>(n));
                if (taken > 0) sent += taken;
                // A short count is a failure, not a cue to retry the remainder: sending stops at
                // the first chunk that is not taken whole.
                if (taken != static_cast<int>(n)) {
                    // Copied before TlAbandon, since a later library call may replace the last
                    // failure's reason.
                    const std::string why = reason();
                    progress.update(sent, true);
                    TlAbandon(printer);  // a print queue's job with a gap must not print
                    fail(kExitProblem, "send: " + address + ": stopped after " +
                                           std::to_string(static_cast<long long>(sent)) +
                                           " bytes were handed over: " + why);
                }
                progress.update(sent);
            }
            // fread returns less than asked at the end of the input or on an error; ferror tells
            // them apart. An input of exactly 4096 bytes needs a second read, which returns 0.
            if (n < sizeof chunk) {
                if (std::ferror(inputs[i])) {
                    TlAbandon(printer);  // a print queue's job stops here, unprinted
                    fail(kExitInput, "send: cannot read " + (files.empty() ? std::string("standard input") : files[i]));
                }
                break;
            }
        }
        // Standard input was not opened here, so it is left open.
        if (inputs[i] != stdin) std::fclose(inputs[i]);
    }
    progress.update(sent, true);
    TlClose(printer);  // waits, within the timeout, for the printer to take the rest
    // The close records why when it cannot confirm that the printer (or a
    // print queue's spooler) took the whole job.
    if (TlLastError() != TL_ERROR_NONE) fail(kExitProblem, "send: " + address + ": the job failed: " + reason());
    if (!quiet) {  // what went where, as lp says it
        const std::string from = files.empty() ? "standard input"
                                 : files.size() == 1 ? files[0]
                                                     : std::to_string(files.size()) + " files";
        std::fprintf(stderr, "tilloro: sent %.0f bytes from %s to %s\n", sent, from.c_str(), address.c_str());
    }
    return kExitOk;
}

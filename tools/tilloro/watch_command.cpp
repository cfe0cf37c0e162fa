// tilloro watch: USB devices as they are plugged in and removed, or with
// an ADDRESS the printer's status as it changes, until interrupted.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TilloroApi.h"
#include "command_line.h"
#include "commands.h"
#include "output_text.h"
#include "printer_access.h"

using namespace tilloro::command;

namespace {

// The exit codes and JSON keys listed here repeat what printStatus, watchPrinter and watchCommand
// do, so a change there has to be made in this text too.
const CommandText kText{
    "watch", "usage: tilloro watch [OPTIONS] [ADDRESS]\n",
    "Without ADDRESS: prints one line for every USB device plugged in or removed\n"
    "(\"arrived\" or \"removed\", then its ids, serial number and path where the\n"
    "system tells them) until interrupted (Ctrl-C). Characters that would act on\n"
    "a terminal are shown as spaces. On Linux the events come from udev, or where\n"
    "udev is not running (a container) from the kernel itself.\n"
    "\n"
    "With ADDRESS: keeps the printer open and prints one line for its status at\n"
    "first and one for each change, the time and the state in words (\"online\",\n"
    "\"paper out\", \"cover open\", \"online, paper near end\"...), from the\n"
    "status the printer pushes (or, for one that pushes nothing, asks every 2 s).\n"
    "With --json each line is a JSON object: time, address, state (the words),\n"
    "online, cover_open, paper_near_end, paper_out, printer_error, drawer (true,\n"
    "false or null) and pushed (whether the printer pushed it).\n"
    "Exit codes: 0 when interrupted; 1 when the connection is lost; 2 when the\n"
    "printer cannot be opened or watched; 64 for a bad command line.\n"};

std::atomic<bool> interrupted{false};
// Only sets the flag. The waiting loops poll it, so stopping the watch and closing the printer
// happen in ordinary code, not inside the signal handler.
extern "C" void onInterrupt(int) { interrupted = true; }

// Builds the line from whatever the device tells; a null device leaves just the first word.
void TILLORO_CALL printEvent(int event, const TlUsbDeviceInfo* device, void*) {
    std::string line = event == TL_USB_ARRIVED ? "arrived" : "removed";
    if (device) {
        char ids[16];
        // A negative vendorId leaves the ids out; otherwise both are padded to four hex digits, so
        // 0x12 and 0x3 give " 0012:0003".
        if (device->vendorId >= 0) {
            std::snprintf(ids, sizeof ids, " %04x:%04x", device->vendorId, device->productId);
            line += ids;
        }
        if (device->serialNumber && *device->serialNumber) line += " serial " + printable(device->serialNumber);
        if (device->path && *device->path) line += " " + printable(device->path);
    }
    std::printf("%s\n", line.c_str());
    // Without the flush, lines going to a pipe or file would wait in the stdio buffer instead of
    // appearing as events happen.
    std::fflush(stdout);
}

// The state in words: "online", "offline, cover open, paper out"...
std::string stateWords(const TlPrinterStatus& s) {
    // Values other than 1 and 0 count as unknown. Only online has words for that; the other fields
    // add text just when they are 1.
    std::string words = s.online == 1 ? "online" : s.online == 0 ? "offline" : "online unknown";
    auto add = [&](bool yes, const char* what) {
        if (yes) words += std::string(", ") + what;
    };
    add(s.coverOpen == 1, "cover open");
    add(s.paperOut == 1, "paper out");
    // Near end is dropped once the paper is out: online 0, coverOpen 1, paperOut 1 and
    // paperNearEnd 1 give "offline, cover open, paper out".
    add(s.paperOut != 1 && s.paperNearEnd == 1, "paper near end");
    add(s.error == 1, "printer error");
    add(s.drawer == 1, "drawer signal");
    return words;
}

std::string now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // Takes its arguments in the opposite order to localtime_r below; both fill the caller's
    // struct rather than shared storage.
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Keeps unknown apart from a plain no: negative gives null, 1 gives true, anything else false.
Json flag(int value) { return value < 0 ? Json(nullptr) : Json(value == 1); }

// Shared by watchPrinter and its callback printStatus. address and json are filled in before the
// watch starts and only read afterwards; lost and reason carry the disconnection back. It lives on
// watchPrinter's stack, so the watch must end before that function returns.
struct StatusLines {
    std::string address;
    bool json = false;
    std::atomic<bool> lost{false};
    std::mutex mutex;
    std::string reason;
};

void TILLORO_CALL printStatus(int event, const TlPrinterStatus* status, void* user) {
    auto* lines = static_cast<StatusLines*>(user);
    // Handled before status is touched; for every other event the pointer is dereferenced and must
    // not be null.
    if (event == TL_STATUS_DISCONNECTED) {
        std::lock_guard<std::mutex> lock(lines->mutex);
        lines->reason = TlLastErrorMessage();
        // Set after reason is stored, because seeing it ends watchPrinter's loop, which then
        // reports that text.
        lines->lost = true;
        return;
    }
    if (lines->json) {
        Json line = Json::object();
        line["time"] = now();
        line["address"] = lines->address;
        line["state"] = stateWords(*status);
        line["online"] = flag(status->online);
        line["cover_open"] = flag(status->coverOpen);
        line["paper_near_end"] = flag(status->paperNearEnd);
        line["paper_out"] = flag(status->paperOut);
        line["printer_error"] = flag(status->error);
        line["drawer"] = flag(status->drawer);
        line["pushed"] = (status->answered & TL_ANSWERED_PUSHED) != 0;
        std::printf("%s\n", jsonText(line).c_str());
    } else {
        std::printf("%s %s\n", now().c_str(), stateWords(*status).c_str());
    }
    std::fflush(stdout);
}

int watchPrinter(const char* driver, const std::string& address, bool json) {
    bindDriver(driver);
    StreamHandle printer = openPrinter("watch", address);
    StatusLines lines;
    lines.address = address;
    lines.json = json;
    TlStatusWatch* watch = TlWatchStatus(printer, 0, printStatus, &lines);
    if (!watch) {
        // Read before TlClose, so that closing cannot change the message reported.
        const std::string why = reason();
        TlClose(printer);
        fail(kExitUnreachable, "watch: " + why);
    }
    // Goes to stderr so that stdout carries nothing but status lines, which matters to a reader of
    // the JSON.
    std::fprintf(stderr, "watching %s; press Ctrl-C to stop\n", address.c_str());
    while (!interrupted && !lines.lost) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The watch uses both the printer and lines, so it ends before either goes away.
    TlUnwatchStatus(watch);
    TlClose(printer);
    // A lost connection decides the exit code even if an interrupt came at the same time.
    if (lines.lost) {
        std::lock_guard<std::mutex> lock(lines.mutex);
        fail(kExitProblem, "watch: " + lines.reason);
    }
    return kExitOk;
}

}  // namespace

int watchCommand(int argc, char** argv) {
    const char* driver = nullptr;
    bool json = false;
    const std::vector<std::string> operands = parseCommandLine(
        argc, argv, kText,
        {kDriverOption, {"json", 'j', kNoValue, "", "with ADDRESS: one JSON object a line"}},
        [&](int key, const char* value) {
            if (key == 'd') driver = value;
            if (key == 'j') json = true;
        });
    if (operands.size() > 1) fail(kExitUsage, "watch: unexpected \"" + operands[1] + "\"");
    if (operands.size() == 1) {
        // Installed before the printer is opened, so an early Ctrl-C still reaches the loop's
        // check and the normal closing steps.
        signal(SIGINT, onInterrupt);
        signal(SIGTERM, onInterrupt);
        return watchPrinter(driver, operands[0], json);
    }
    if (json) fail(kExitUsage, "watch: --json needs a printer ADDRESS");
    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);
    TlHotplug* monitor = TlHotplugStart(printEvent, nullptr);
    if (!monitor) fail(kExitUnreachable, "watch: " + reason());
    std::fprintf(stderr, "watching USB devices; press Ctrl-C to stop\n");
    while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TlHotplugStop(monitor);  // stops the monitor's thread before it goes
    return kExitOk;
}

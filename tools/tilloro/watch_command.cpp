// tilloro watch: USB devices as they are plugged in and removed, until
// interrupted.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "TilloroApi.h"
#include "command_line.h"
#include "commands.h"
#include "output_text.h"
#include "printer_access.h"

using namespace tilloro::command;

namespace {

const CommandText kText{
    "watch", "usage: tilloro watch\n",
    "Prints one line for every USB device plugged in or removed (\"arrived\" or\n"
    "\"removed\", then its ids, serial number and path where the system tells\n"
    "them) until interrupted (Ctrl-C). Characters that would act on a terminal\n"
    "are shown as spaces. On Linux the events come from udev: where udev is\n"
    "not running, the command says so and exits 2.\n"};

#ifdef __linux__
const char* const kUdevControl = "/run/udev/control";  // the socket udev's daemon listens on
#endif

std::atomic<bool> interrupted{false};
extern "C" void onInterrupt(int) { interrupted = true; }

void TILLORO_CALL printEvent(int event, const TlUsbDeviceInfo* device, void*) {
    std::string line = event == TL_USB_ARRIVED ? "arrived" : "removed";
    if (device) {
        char ids[16];
        if (device->vendorId >= 0) {
            std::snprintf(ids, sizeof ids, " %04x:%04x", device->vendorId, device->productId);
            line += ids;
        }
        if (device->serialNumber && *device->serialNumber) line += " serial " + printable(device->serialNumber);
        if (device->path && *device->path) line += " " + printable(device->path);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int watchCommand(int argc, char** argv) {
    const std::vector<std::string> operands = parseCommandLine(argc, argv, kText, {}, [](int, const char*) {});
    if (!operands.empty()) fail(kExitUsage, "watch: unexpected \"" + operands[0] + "\"");
#ifdef __linux__
    // Without udev's daemon the kernel's events reach no one who passes
    // them on: watching would report nothing, silently.
    if (access(kUdevControl, F_OK) != 0)
        fail(kExitUnreachable, std::string("watch: udev is not running (there is no ") + kUdevControl +
                                   "), so no USB arrivals or removals would be reported");
#endif
    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);
    TlHotplug* monitor = TlHotplugStart(printEvent, nullptr);
    if (!monitor) fail(kExitUnreachable, "watch: " + reason());
    std::fprintf(stderr, "watching USB devices; press Ctrl-C to stop\n");
    while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TlHotplugStop(monitor);  // stops the monitor's thread before it goes
    return kExitOk;
}

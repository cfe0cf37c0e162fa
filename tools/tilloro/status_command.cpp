// tilloro status ADDRESS: the printer's real-time status (DLE EOT 1 to 4,
// or a USB or parallel printer's port status), as text or one JSON object.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "TilloroApi.h"
#include "command_line.h"
#include "commands.h"
#include "output_text.h"
#include "printer_access.h"
#include "printer_description.h"

using namespace tilloro::command;
namespace address = tilloro::address;

namespace {

// The help text of --timeout and this constant both state the default, so they have to change
// together.
constexpr int kDefaultTimeoutMs = 2000;

// The JSON part describes what statusJson builds and the exit codes what askStatus chooses; a
// change to either belongs here too.
const CommandText kText{
    "status", "usage: tilloro status [OPTIONS] ADDRESS\n",
    "Asks the printer at ADDRESS for its real-time status (DLE EOT 1 to 4) and\n"
    "prints which printer it asked and what it answered: online, cover open,\n"
    "paper near end, paper out, error (and which: recoverable, unrecoverable,\n"
    "autocutter, mechanical), drawer signal, feed button, and the raw replies\n"
    "in hex, each \"unknown\" where the printer did not tell it. A USB or\n"
    "parallel printer that sends nothing back is reported from its port status\n"
    "instead, which tells only on line, paper out and error; the output says\n"
    "which of the two it came from. A print queue (queue:NAME) has no status\n"
    "to ask.\n"
    "\n"
    "Exit codes: 0 when it is online with paper and no error; 1 when it\n"
    "reports a problem (offline, cover open, paper out, an error); 2 when it\n"
    "cannot be opened or tells nothing; 3 when it reports no problem but its\n"
    "paper or error state is unknown (a printer that answers DLE EOT 1 only);\n"
    "64 for a bad command line or a malformed address.\n"
    "\n"
    "With --json it prints one JSON object, always, even when the printer\n"
    "cannot be asked. Its fields:\n"
    "  address              the ADDRESS given\n"
    "  error                null when the printer answered, else why it could\n"
    "                       not be asked (one line); then every field below is\n"
    "                       null\n"
    "  online, cover_open, paper_near_end, paper_out\n"
    "                       true or false, null where the printer did not tell\n"
    "  printer_error        true when the printer reports an error of its own,\n"
    "                       and which: recoverable_error, unrecoverable_error,\n"
    "                       autocutter_error, mechanical_error (each true,\n"
    "                       false or null)\n"
    "  drawer               true when the drawer connector's pin 3 is high\n"
    "  feed_button          true while the feed button is pressed\n"
    "  raw                  the four replies to DLE EOT 1 to 4 as hex strings\n"
    "                       (\"12\"), null for one not answered\n"
    "  source               \"status_replies\" or \"port_status\"\n"
    "  port_status          the port status byte as a hex string, or null\n"
    "\n"
    "The --timeout bounds the whole command: a network printer's connection\n"
    "included.\n"};

// Status flags have three states: negative for not told, 0 for no, anything else for yes. Testing
// a flag for truth alone would turn "unknown" into "yes".
const char* flagText(int flag) { return flag < 0 ? "unknown" : flag ? "yes" : "no"; }
// Keeps "not told" apart from false by giving null, so a script does not read silence as good
// news.
Json flagJson(int flag) { return flag < 0 ? Json(nullptr) : Json(flag != 0); }

// The mask limits the value to two digits, which with the terminator fit the buffer: 0x12 gives
// "12", and a negative value does not spread to eight digits.
std::string hexByte(int byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte & 0xFF);
    return text;
}

// What a status request found out: the status (nothing known when it
// failed), where it came from, or why there is none.
struct StatusAnswer {
    // Has no initial value of its own; askStatus clears it before anything can return.
    TlPrinterStatus status;
    std::string printer;  // the printer asked, as TilloroEx's reasons name it
    // Chooses the wording of the source and whether the text output shows the port byte or the raw
    // replies.
    bool fromPort = false;
    int portStatus = -1;  // the port status byte, when the flags came from it
    std::string failure;  // "" when the printer answered
    int exitCode = kExitOk;
};

// Returns each failure in the answer and never exits, because statusCommand must still be able to
// print the JSON object. That is why it uses readAddress and driverProblem and not the variants
// that exit.
StatusAnswer askStatus(const char* driver, const std::string& text, int timeout) {
    using Clock = std::chrono::steady_clock;
    // Taken before the driver is bound and the printer opened, so the time both need is charged to
    // the timeout.
    const Clock::time_point begun = Clock::now();
    StatusAnswer a;
    // Makes every flag unknown first, so the early returns below hand back a usable answer.
    TlClearStatus(&a.status);
    address::PrinterAddress parsed;
    if (!readAddress(text, parsed, a.failure)) {
        a.exitCode = kExitUsage;
        return a;
    }
    a.printer = address::describe(parsed);
    a.failure = driverProblem(driver);
    if (!a.failure.empty()) {
        a.exitCode = kExitUnreachable;
        return a;
    }
    // Opening a print queue begins a job, which the close would hand to
    // the spooler: asking a queue would print an empty job.
    if (parsed.kind == address::Kind::Queue) {
        a.failure = text +
                    " has no status to ask: a print queue takes jobs only (the printer driver "
                    "does not tell the spooler's state of it)";
        a.exitCode = kExitUnreachable;
        return a;
    }
    // A network printer's connection is the part that can take long (one
    // that does not accept it): it gets no more than the whole command.
    std::string opened = text;
    // With a timeout of 2000, an address that asks for 5000, or has 0, is opened with 2000; one
    // that asks for 500 keeps it, and the text goes to the library as the user wrote it.
    if (parsed.kind == address::Kind::Network && (parsed.timeoutMs <= 0 || parsed.timeoutMs > timeout)) {
        parsed.timeoutMs = timeout;
        opened = address::format(parsed);
    }
    StreamHandle printer = TlOpenUriA(opened.c_str());
    if (!printer) {
        // An address can pass the parser above and still be refused by the library as a bad
        // argument. That counts as a command line mistake, and its message goes without the
        // "cannot open" prefix.
        a.exitCode = TlLastError() == TL_ERROR_BAD_ARGUMENT ? kExitUsage : kExitUnreachable;
        a.failure = (a.exitCode == kExitUsage ? std::string() : "cannot open " + text + ": ") + reason();
        return a;
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
    // What the open left of the whole time: 2000 with 1500 spent gives 500. If nothing is left the
    // query still gets 1 ms, so the library is never handed zero or a negative timeout.
    const int left = timeout - static_cast<int>(spent);
    const int answered = TlQueryStatus(printer, left > 0 ? left : 1, &a.status);
    // Saved right after the query, because TlPortStatus and TlClose below may replace the last
    // reason. It is used only if the query failed.
    const std::string why = reason();
    a.fromPort = answered > 0 && (a.status.answered & TL_ANSWERED_PORT_STATUS);
    // Needs the open handle, so it comes before TlClose. The -1 for replies is what later leaves
    // the port byte out of the output.
    a.portStatus = a.fromPort ? TlPortStatus(printer) : -1;
    TlClose(printer);
    if (answered <= 0) {
        // Clears whatever a failed query may have filled in, so that a failure comes with unknown
        // flags throughout.
        TlClearStatus(&a.status);
        a.failure = text + ": " + why;
        a.exitCode = kExitUnreachable;
        return a;
    }
    const TlPrinterStatus& s = a.status;
    // A known problem outranks missing knowledge: with the cover open and the paper state unknown
    // the code is kExitProblem. With only DLE EOT 1 answered and the printer online, paper and
    // error are negative and it is kExitPartlyKnown. Paper near end alone changes nothing.
    if (s.online == 0 || s.coverOpen == 1 || s.paperOut == 1 || s.error == 1) a.exitCode = kExitProblem;
    else if (s.paperOut < 0 || s.error < 0) a.exitCode = kExitPartlyKnown;
    return a;
}

// Every field of the text output; "error" is null when the printer could
// be asked, else the reason, and then every other field is null.
Json statusJson(const std::string& address, const StatusAnswer& a) {
    const TlPrinterStatus& s = a.status;
    const bool answered = a.failure.empty();
    Json raw = Json::array();
    // Bit n of answered stands for the reply to DLE EOT n + 1. With only bit 0 set and a reply of
    // 0x12, the array is "12" followed by three nulls, so positions stay fixed.
    for (int n = 0; n < 4; ++n) raw.push_back((s.answered & (1 << n)) ? Json(hexByte(s.raw[n])) : Json(nullptr));
    Json out;
    out["address"] = address;
    // One line whatever the reason quotes (a --driver path is the user's).
    out["error"] = answered ? Json(nullptr) : Json(printable(a.failure.c_str()));
    out["online"] = flagJson(s.online);
    out["cover_open"] = flagJson(s.coverOpen);
    out["paper_near_end"] = flagJson(s.paperNearEnd);
    out["paper_out"] = flagJson(s.paperOut);
    out["printer_error"] = flagJson(s.error);
    out["recoverable_error"] = flagJson(s.recoverableError);
    out["unrecoverable_error"] = flagJson(s.unrecoverableError);
    out["autocutter_error"] = flagJson(s.autocutterError);
    out["mechanical_error"] = flagJson(s.mechanicalError);
    out["drawer"] = flagJson(s.drawer);
    out["feed_button"] = flagJson(s.feedButton);
    out["raw"] = raw;
    out["source"] = !answered ? Json(nullptr) : Json(a.fromPort ? "port_status" : "status_replies");
    out["port_status"] = a.portStatus >= 0 ? Json(hexByte(a.portStatus)) : Json(nullptr);
    return out;
}

// Called only after a successful query; a failure is reported by statusCommand instead.
void printStatusText(const StatusAnswer& a) {
    const TlPrinterStatus& s = a.status;
    std::printf("%s: %s\n", a.printer.c_str(),
                a.fromPort ? "from the port status (the printer sent no status reply)"
                           : "from the printer's status replies");
    std::printf("online:          %s\n", flagText(s.online));
    std::printf("cover open:      %s\n", flagText(s.coverOpen));
    std::printf("paper near end:  %s\n", flagText(s.paperNearEnd));
    std::printf("paper out:       %s\n", flagText(s.paperOut));
    // Left without a newline so the kinds of error can follow on the same line; the drawer line
    // below begins with the newline that ends it.
    std::printf("error:           %s", flagText(s.error));
    if (s.error == 1) {
        // Several kinds can be set together: unrecoverable and mechanical give "(unrecoverable
        // mechanical)". Kinds that are unknown are left out, just like those not set.
        std::printf(" (%s%s%s%s)", s.recoverableError == 1 ? "recoverable " : "",
                    s.unrecoverableError == 1 ? "unrecoverable " : "",
                    s.autocutterError == 1 ? "autocutter " : "", s.mechanicalError == 1 ? "mechanical" : "");
    }
    std::printf("\ndrawer signal:   %s\n", s.drawer < 0 ? "unknown" : s.drawer ? "high" : "low");
    std::printf("feed button:     %s\n", flagText(s.feedButton));
    if (a.fromPort) {
        // The flags can come from the port while the byte itself could not be read; the line is
        // then omitted.
        if (a.portStatus >= 0) std::printf("port status:     %02X\n", a.portStatus);
    } else {
        std::printf("raw replies:    ");
        for (int n = 0; n < 4; ++n) {
            // An unanswered request prints "--" in its place, so the column still tells which of
            // the four replies is which.
            if (s.answered & (1 << n)) std::printf(" %02X", s.raw[n]);
            else std::printf(" --");
        }
        std::printf("\n");
    }
}

}  // namespace

// Parses the options, asks once through askStatus and then only presents the answer, whose exit
// code becomes the command's.
int statusCommand(int argc, char** argv) {
    const char* driver = nullptr;
    bool json = false;
    int timeout = kDefaultTimeoutMs;
    const std::vector<std::string> operands = parseCommandLine(
        argc, argv, kText,
        {kDriverOption,
         {"json", 'j', kNoValue, "", "print one JSON object (its fields are above)"},
         {"timeout", 't', kValue, " MS", "wait at most MS milliseconds in all (default 2000)"}},
        [&](int key, const char* value) {
            if (key == 'd') driver = value;
            if (key == 'j') json = true;
            // The range keeps the cast to int in bounds and the timeout at 1 ms or more, which the
            // arithmetic in askStatus builds on.
            if (key == 't') timeout = static_cast<int>(numberOption("status", "timeout", value, 1, 600000));
        });
    if (operands.size() != 1) fail(kExitUsage, "status: give one printer address (see 'tilloro status --help')");
    const std::string& address = operands[0];
    const StatusAnswer answer = askStatus(driver, address, timeout);
    // Printed for failures too, before the check below ends the command, so that a script gets its
    // object with the "error" field filled in.
    if (json) std::printf("%s\n", jsonText(statusJson(address, answer)).c_str());
    if (!answer.failure.empty()) {
        // Puts the JSON out before the failure line goes to standard error, which keeps the order
        // when both streams share one destination.
        std::fflush(stdout);
        fail(answer.exitCode, "status: " + answer.failure);
    }
    if (!json) printStatusText(answer);
    return answer.exitCode;
}

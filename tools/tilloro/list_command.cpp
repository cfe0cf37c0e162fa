// tilloro list: the printers and ports of this machine and, on request,
// the hosts of a network range that take connections on the printer port.
#include <cstdio>
#include <string>
#include <vector>

#include "TilloroApi.h"
#include "command_line.h"
#include "commands.h"
#include "output_text.h"
#include "printer_access.h"

using namespace tilloro::command;

namespace {

const CommandText kText{
    "list", "usage: tilloro list [OPTIONS]\n",
    "Lists the printers and ports of this machine: USB printers (kind usb),\n"
    "serial ports (serial), parallel devices (lpt) and the print queues of the\n"
    "system's spooler (queue), each with the printer address that opens\n"
    "exactly it. With --network, also the hosts of an IPv4 range that accept a\n"
    "connection on the printer port (kind tcp). The whole list is printed at\n"
    "the end: a bad range stops the command before anything is printed.\n"
    "\n"
    "Each line shows the address, the kind, then the maker and product, the\n"
    "system's path or port, and the print queue that prints to it. Characters\n"
    "that would act on a terminal are shown as spaces.\n"};

// Indexed by the TL_FIELD_ constants, so the order here must follow theirs: a swapped pair would
// put values under the wrong JSON keys.
const char* const kFieldKeys[TL_FIELD_COUNT] = {"kind",         "address", "vendor_id", "product_id", "serial",
                                                "manufacturer", "product", "path",      "port",       "queue"};

// The printers of list as JSON objects, every field a string.
void addJson(const TlPrinterList* list, Json& out) {
    // Appends to out without clearing it, which lets listCommand add the attached printers first
    // and the probed hosts after them in one array.
    for (int i = 0; i < TlPrinterCount(list); ++i) {
        Json printer;
        // Fields go in as the library gives them; bytes that are not UTF-8 are dealt with later,
        // when jsonText writes the object.
        for (int f = 0; f < TL_FIELD_COUNT; ++f) printer[kFieldKeys[f]] = TlPrinterField(list, i, f);
        out.push_back(printer);
    }
}

// The printers of list as lines: address, kind, then maker, product, path
// and queue.
void addLines(const TlPrinterList* list, std::string& out) {
    // Each field passes through printable before it reaches a line, so a line break inside a
    // device string cannot split one printer over two lines.
    auto field = [&](int i, int f) { return printable(TlPrinterField(list, i, f)); };
    for (int i = 0; i < TlPrinterCount(list); ++i) {
        std::string description = field(i, TL_FIELD_MANUFACTURER);
        const std::string product = field(i, TL_FIELD_PRODUCT);
        // Separators appear only between parts that exist: maker "A", product "B" and path "C"
        // give "A B, C", and without a maker the result is "B, C".
        if (!product.empty()) description += (description.empty() ? "" : " ") + product;
        const std::string path = field(i, TL_FIELD_PATH);
        if (!path.empty()) description += (description.empty() ? "" : ", ") + path;
        const std::string queue = field(i, TL_FIELD_QUEUE);
        const std::string kind = field(i, TL_FIELD_KIND);
        // An entry of kind "queue" is itself the print queue, so its name is not repeated here.
        // For other kinds, queue "Till" adds ", queue Till", or "queue Till" when nothing precedes
        // it.
        if (!queue.empty() && kind != "queue") description += (description.empty() ? "queue " : ", queue ") + queue;
        char line[160];
        // Only the two padded columns go through the fixed buffer; the description is joined as a
        // string, so its length is not bound by it. An address longer than 44 characters pushes
        // the later columns right.
        std::snprintf(line, sizeof line, "%-44s %-6s ", field(i, TL_FIELD_ADDRESS).c_str(), kind.c_str());
        out += line + description + "\n";
    }
}

// The JSON array, one printer to a line.
std::string jsonLines(const Json& printers) {
    std::string out = "[";
    // Two printers give "[", then each object on its own line indented by two spaces with a comma
    // after the first, then "]" on a line of its own; an empty array gives "[]".
    for (size_t i = 0; i < printers.size(); ++i) out += (i ? ",\n  " : "\n  ") + jsonText(printers[i]);
    return out + (printers.empty() ? "]\n" : "\n]\n");
}

}  // namespace

int listCommand(int argc, char** argv) {
    const char* driver = nullptr;
    bool json = false;
    const char* network = nullptr;
    long port = 9100, timeout = 500;
    const std::vector<std::string> operands = parseCommandLine(
        argc, argv, kText,
        {kDriverOption,
         {"json", 'j', kNoValue, "",
          "a JSON array of objects with the fields kind,\n"
          "address, vendor_id, product_id (4 hex digits),\n"
          "serial, manufacturer, product, path, port (the\n"
          "spooler's port of a USB printer, a queue's\n"
          "device) and queue; each a string, \"\" where none"},
         {"network", 'n', kValue, " CIDR",
          "probe this range too, e.g. 192.168.1.0/24 (at most\n/20); only do this on a network you run"},
         {"port", 'p', kValue, " N", "the port to probe (default 9100)"},
         {"timeout", 't', kValue, " MS", "how long each probe waits (default 500)"}},
        [&](int key, const char* value) {
            if (key == 'd') driver = value;
            if (key == 'j') json = true;
            if (key == 'n') network = value;
            // The upper limit 65535 is the largest value the unsigned short passed to
            // TlProbeNetwork can hold.
            if (key == 'p') port = numberOption("list", "port", value, 1, 65535);
            if (key == 't') timeout = numberOption("list", "timeout", value, 1, 60000);
        });
    if (!operands.empty()) fail(kExitUsage, "list: unexpected \"" + operands[0] + "\"");
    // Comes before the first listing call so that the chosen driver library is in place for it;
    // without --driver this does nothing.
    bindDriver(driver);
    Json printers = Json::array();
    std::string lines;
    TlPrinterList* attached = TlListPrinters();
    // The error and its message are copied at once, because later library calls such as the
    // network probe can replace them. They are reported only after the list.
    const int attachedError = TlLastError();
    const std::string attachedWhy = reason();
    json ? addJson(attached, printers) : addLines(attached, lines);
    TlFreePrinterList(attached);
    if (network) {
        TlPrinterList* found = TlProbeNetwork(network, static_cast<unsigned short>(port), static_cast<int>(timeout));
        // A null result ends the command while everything gathered so far is still in memory, so
        // standard output stays empty.
        if (!found) fail(kExitUsage, "list: " + reason());
        json ? addJson(found, printers) : addLines(found, lines);
        TlFreePrinterList(found);
    }
    // An empty result still prints something: "[]" as JSON, which a script can parse, or a
    // sentence for a reader.
    if (json) std::fputs(jsonLines(printers).c_str(), stdout);
    else std::fputs(lines.empty() ? "no printers found\n" : lines.c_str(), stdout);
    // A failed local listing is a message on standard error only: the exit code stays kExitOk, and
    // standard output holds nothing but the list.
    if (attachedError != TL_ERROR_NONE) std::fprintf(stderr, "tilloro: list: %s\n", attachedWhy.c_str());
    return kExitOk;
}

#include "printer_access.h"

#include <cctype>

#include "command_line.h"

namespace tilloro::command {
namespace {

const char* const kAddressHelp = " (see 'tilloro --help' for printer addresses)";

// HOST:PORT: a host name or IPv4 address, a colon, a port number. Such
// text has no scheme the parser knows, but it is plainly a network
// printer's address.
bool looksLikeHostAndPort(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || colon + 6 < text.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool ok = i < colon ? std::isalnum(c) || c == '.' || c == '-' : i == colon || std::isdigit(c);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string reason() {
    const char* message = TlLastErrorMessage();
    return message && *message ? message : "no reason given";
}

std::string driverProblem(const char* driver) {
    if (!driver) return std::string();
    const int bound = TlApiInitA(driver);
    std::string said = TlLastErrorMessage() ? TlLastErrorMessage() : "";
    if (bound == 1 && said.empty()) return std::string();
    const size_t fallback = said.find("; bound ");  // what the library did instead
    if (fallback != std::string::npos) said.erase(fallback);
    return "cannot load the driver library " + std::string(driver) + ": " +
           (said.empty() ? "no reason given" : said);
}

void bindDriver(const char* driver) {
    const std::string problem = driverProblem(driver);
    if (!problem.empty()) fail(kExitUnreachable, problem);
}

bool readAddress(const std::string& text, address::PrinterAddress& out, std::string& why) {
    if (address::parse(text, out, why)) return true;
    if (looksLikeHostAndPort(text)) why += ": did you mean tcp://" + text + "?";
    return false;
}

address::PrinterAddress addressOrFail(const char* command, const std::string& text) {
    address::PrinterAddress parsed;
    std::string why;
    if (!readAddress(text, parsed, why)) fail(kExitUsage, std::string(command) + ": " + why + kAddressHelp);
    return parsed;
}

StreamHandle openPrinter(const char* command, const std::string& address) {
    StreamHandle printer = TlOpenUriA(address.c_str());
    if (!printer) {
        // A malformed address is a mistake on the command line, not a
        // printer that cannot be reached.
        if (TlLastError() == TL_ERROR_BAD_ARGUMENT) fail(kExitUsage, std::string(command) + ": " + reason() + kAddressHelp);
        fail(kExitUnreachable, std::string(command) + ": cannot open " + address + ": " + reason());
    }
    return printer;
}

}  // namespace tilloro::command

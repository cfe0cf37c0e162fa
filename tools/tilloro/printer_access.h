// How the tilloro commands reach a printer: the driver library named with
// --driver, printer addresses read by the address library (a malformed one
// is a mistake on the command line, exit 64, before anything is opened),
// and the open with TilloroEx's reason when it fails.
#pragma once

#include <string>

#include "TilloroApi.h"
#include "printer_address.h"

namespace tilloro::command {

// TilloroEx's reason for the last failure, or "no reason given".
std::string reason();

// Binds the driver library named with --driver (nothing when none is).
// Returns why it cannot be, or "". TilloroEx itself falls back on its
// default library then; the commands do not: the user asked for this one.
std::string driverProblem(const char* driver);
// The same, exiting 2 with the reason.
void bindDriver(const char* driver);

// Reads a printer address. On failure returns false with the parser's
// reason, and for text that looks like HOST:PORT without a scheme
// ("192.168.1.50:9100") the question "did you mean tcp://HOST:PORT?".
bool readAddress(const std::string& text, address::PrinterAddress& out, std::string& why);
// The same, exiting 64 with "command: reason (see 'tilloro --help' for
// printer addresses)".
address::PrinterAddress addressOrFail(const char* command, const std::string& text);

// Opens the printer at address (as written: TilloroEx reads it again); on
// failure exits 2 with "command: cannot open ADDRESS: reason" (64 for an
// address TilloroEx refuses as malformed).
StreamHandle openPrinter(const char* command, const std::string& address);

}  // namespace tilloro::command

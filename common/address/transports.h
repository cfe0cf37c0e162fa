// The transports, one descriptor each: everything both libraries need to
// know of a kind of printer address, in one row of the table in
// printer_address.cpp. The parser, the formatter, describe() and the
// transport number read the row; nothing else names the transports one by
// one. The driver library's own table (printerdriver/src/transport_table.h)
// adds, per row, how to open and list the printers.
//
// A new transport is one more Kind (printer_address.h), one row here with
// its parser and formatter, one TILLORO_DRIVER_TRANSPORT_* number
// (TilloroDriverOptional.h), and its driver row.
#pragma once

#include <string>
#include <vector>

#include "printer_address.h"

namespace tilloro::address {

// What a formatter writes: the address up to its options, and its options
// as "key=value" with the value escaped for an option (add() does it). The
// timeout, which every kind takes, is added after them by format().
struct FormattedAddress {
    std::string text;
    std::vector<std::string> options;
    void add(const std::string& key, const std::string& value);
};

struct TransportDescriptor {
    Kind kind;
    const char* scheme;  // lower case, as an address begins with it before ":"
    const char* begins;  // how an address of it begins, for the reasons: "tcp://"
    int number;          // TILLORO_DRIVER_TRANSPORT_* (TilloroDriverOptional.h)
    // Reads the address after "scheme:" (rest, without "?" and the
    // options) and its options (query, "" for none) into out, whose kind
    // is set already. False with a reason that quotes the bad part.
    bool (*parse)(const std::string& rest, const std::string& query, PrinterAddress& out,
                  std::string& error);
    // Writes the canonical text, which parse() reads back unchanged.
    void (*format)(const PrinterAddress& address, FormattedAddress& out);
    // How reasons and logs name the printer ("network printer 10.1.2.3:9100").
    std::string (*describe)(const PrinterAddress& address);
    // The noun of its handles in the driver's reasons ("no open network
    // handle 7") and of what it reaches ("network", "local socket").
    const char* noun;
    // What to check when its printer cannot be reached, as a question
    // ("is it on and on this network?").
    const char* unreachableHint;
};

// Every row, in the order the reasons list the schemes.
const std::vector<TransportDescriptor>& transports();

// The row of a kind (every kind has one).
const TransportDescriptor& descriptorOf(Kind kind);

// The row of a TILLORO_DRIVER_TRANSPORT_* number, or null.
const TransportDescriptor* descriptorOfNumber(int number);

// The row of a scheme, in any case ("TCP"), or null.
const TransportDescriptor* descriptorOfScheme(const std::string& scheme);

}  // namespace tilloro::address

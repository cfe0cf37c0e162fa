/*
 * Builds the phrases by which reasons name a printer. For a parsed address, describe() and
 * transportNumber() go through the descriptor row of its kind, while the other functions work from
 * plain values such as a host, a port or USB ids. usbPrinter() gives both not-attached reasons the
 * same opening words.
 */
#include "printer_description.h"

#include <cstdio>

#include "ipv4_text.h"
#include "transports.h"

namespace tilloro::address {

std::string usbIdText(int vendorId, int productId) {
    char ids[16];
    // The masks hold each id to four digits, so -1 prints as "ffff" and the nine characters with
    // their terminator fit in ids.
    std::snprintf(ids, sizeof ids, "%04x:%04x", vendorId & 0xFFFF, productId & 0xFFFF);
    return ids;
}

int transportNumber(Kind kind) { return descriptorOf(kind).number; }

bool hasNumericHost(const std::string& host) {
    return host.find(':') != std::string::npos || ipv4::looksNumeric(host);
}

std::string describeNetwork(const std::string& host, unsigned port) {
    // Brackets keep the address's own colons apart from the one before the port: "::1" with 9100
    // gives "[::1]:9100".
    const bool v6 = host.find(':') != std::string::npos;
    return "network printer " + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string describe(const PrinterAddress& a) { return descriptorOf(a.kind).describe(a); }

std::string tookNoDataReason(const std::string& subject, int timeoutMs,
                             const std::string& statusAddress) {
    return subject + " took no data for " + std::to_string(timeoutMs) +
           " ms: is it out of paper, open or offline? (tilloro status " + statusAddress + ")";
}

namespace {
std::string usbPrinter(const std::string& ids) { return ids.empty() ? "no USB printer" : "no USB printer " + ids; }
}  // namespace

std::string usbNotAttachedReason(const std::string& ids, bool hint) {
    return usbPrinter(ids) + " is attached" +
           (hint ? " (tilloro list shows the printers attached)" : "");
}

std::string usbSerialNotAttachedReason(const std::string& ids, const std::string& serialNumber,
                                       const std::vector<std::string>& serialNumbers) {
    // Serial numbers "A1" and "" are joined as "A1, none", so a printer without one still shows in
    // the list.
    std::string found;
    for (const std::string& s : serialNumbers)
        found += (found.empty() ? "" : ", ") + (s.empty() ? std::string("none") : s);
    return usbPrinter(ids) + " with serial number " + serialNumber + " is attached (" +
           (serialNumbers.size() == 1 ? "the one attached has " : "those attached have ") + found +
           ")";
}

std::string permissionHint(const std::string& group) {
    return group.empty() ? "the device file gives the user no access"
                         : "the user needs to be in group " + group;
}

}  // namespace tilloro::address

/*
 * Makes the names that printers have in messages from the separate values that identify them.
 * Except for network printers, which go straight to describeNetwork, each function fills a
 * PrinterAddress through describeAs and leaves the wording to address::describe, so a change of
 * wording belongs there.
 */
#include "printer_names.h"

#include "printer_description.h"
#include "text.h"

namespace tilloro::connection {

// Null is replaced because constructing a std::string from a null pointer is undefined.
std::string text(const char* s) { return s ? std::string(s) : std::string("(null)"); }

std::string text(const wchar_t* s) {
    return s ? tilloro::platform::displayText(s) : std::string("(null)");
}

namespace {

// describe() of an address of this kind with the fields that name it set.
template <class Fill>
std::string describeAs(address::Kind kind, Fill fill) {
    address::PrinterAddress printer;
    printer.kind = kind;
    // Runs after kind is set and needs to fill only the fields of that kind; the others keep what
    // PrinterAddress starts with.
    fill(printer);
    return address::describe(printer);
}

}  // namespace

std::string networkPrinter(const char* ip, unsigned short port) {
    return address::describeNetwork(text(ip), port);
}

std::string usbPrinter(int vendorId, int productId, const std::string& serialNumber) {
    return describeAs(address::Kind::Usb, [&](address::PrinterAddress& a) {
        a.vendorId = vendorId;
        a.productId = productId;
        a.serialNumber = serialNumber;
    });
}

std::string serialPort(const std::string& device) {
    return describeAs(address::Kind::Serial, [&](address::PrinterAddress& a) { a.device = device; });
}

std::string parallelPort(const std::string& device) {
    return describeAs(address::Kind::Parallel, [&](address::PrinterAddress& a) { a.device = device; });
}

std::string printQueue(const std::string& name) {
    return describeAs(address::Kind::Queue, [&](address::PrinterAddress& a) { a.queueName = name; });
}

}  // namespace tilloro::connection

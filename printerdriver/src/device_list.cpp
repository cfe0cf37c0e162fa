/*
 * Builds printer addresses and the tab-separated text lines that describe devices. The address
 * builders each fill in a PrinterAddress and leave the spelling to address::format. deviceLine
 * passes an entry's strings through oneLine and its ids through hex4, so no value can add a tab or
 * line break of its own. Nothing is kept between calls.
 */
#include "device_list.h"

#include "printer_address.h"

#include <cstdio>
#include <cstring>

namespace tilloro::driver {
namespace {

// A negative id counts as unknown and gives an empty string; 1208 gives "04b8". The mask limits
// the result to four digits, which fit the buffer.
std::string hex4(int value) {
    if (value < 0) return std::string();
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

}  // namespace

std::string oneLine(std::string text) {
    for (char& c : text) {
        // Where char is signed, bytes from 0x80 up would compare below 0x20 without this cast, and
        // UTF-8 text would be blanked.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return text;
}

std::string usbAddress(int vendorId, int productId, const std::string& serialNumber,
                       const std::string& port, int interfaceNumber) {
    address::PrinterAddress a;
    a.kind = address::Kind::Usb;
    a.vendorId = vendorId;
    a.productId = productId;
    a.serialNumber = serialNumber;
    a.usbPort = port;
    a.usbInterface = interfaceNumber;
    return address::format(a);
}

DeviceEntry usbEntry(int vendorId, int productId, const std::string& serialNumber) {
    DeviceEntry e;
    e.kind = "usb";
    e.address = usbAddress(vendorId, productId, serialNumber);
    e.vendorId = vendorId;
    e.productId = productId;
    e.serialNumber = serialNumber;
    return e;
}

std::string serialAddress(const std::string& device) {
    return serialAddress(device, address::kDefaultSerialBaud);
}

std::string serialAddress(const std::string& device, int baudRate) {
    address::PrinterAddress a;
    a.kind = address::Kind::Serial;
    a.device = device;
    a.baudRate = baudRate;
    return address::format(a);
}

std::string parallelAddress(const std::string& device) {
    address::PrinterAddress a;
    a.kind = address::Kind::Parallel;
    a.device = device;
    return address::format(a);
}

std::string queueAddress(const std::string& name) {
    address::PrinterAddress a;
    a.kind = address::Kind::Queue;
    a.queueName = name;
    return address::format(a);
}

std::string usbIds(int vendorId, int productId) { return hex4(vendorId) + ':' + hex4(productId); }

// Writes ten fields in a fixed order; an empty one still keeps its tab, so position identifies a
// field.
std::string deviceLine(const DeviceEntry& e) {
    std::string line;
    for (const std::string* f : {&e.kind, &e.address}) line += oneLine(*f) + '\t';
    line += hex4(e.vendorId) + '\t' + hex4(e.productId) + '\t';
    line += oneLine(e.serialNumber) + '\t' + oneLine(e.manufacturer) + '\t' + oneLine(e.product) + '\t';
    line += oneLine(e.path) + '\t' + oneLine(e.port) + '\t' + oneLine(e.queue) + '\n';
    return line;
}

}  // namespace tilloro::driver

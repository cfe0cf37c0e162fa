#include "printer_names.h"

#include "printer_description.h"
#include "text.h"

namespace tilloro::connection {

std::string text(const char* s) { return s ? std::string(s) : std::string("(null)"); }

std::string text(const wchar_t* s) {
    return s ? tilloro::platform::displayText(s) : std::string("(null)");
}

std::string hex4(int value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = digits[value & 0xF];
    return out;
}

std::string networkPrinter(const char* ip, unsigned short port) {
    return address::describeNetwork(text(ip), port);
}

std::string usbPrinter(int vendorId, int productId, const std::string& serialNumber) {
    address::PrinterAddress usb;
    usb.kind = address::Kind::Usb;
    usb.vendorId = vendorId;
    usb.productId = productId;
    usb.serialNumber = serialNumber;
    return address::describe(usb);
}

std::string serialPort(const std::string& device) {
    address::PrinterAddress serial;
    serial.kind = address::Kind::Serial;
    serial.device = device;
    return address::describe(serial);
}

std::string parallelPort(const std::string& device) {
    address::PrinterAddress parallel;
    parallel.kind = address::Kind::Parallel;
    parallel.device = device;
    return address::describe(parallel);
}

std::string printQueue(const std::string& name) {
    address::PrinterAddress queue;
    queue.kind = address::Kind::Queue;
    queue.queueName = name;
    return address::describe(queue);
}

}  // namespace tilloro::connection

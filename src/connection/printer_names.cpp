#include "printer_names.h"

#include "../platform/text.h"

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
    const std::string host = text(ip);
    const bool v6 = host.find(':') != std::string::npos;
    return "network printer " + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string usbPrinter(int vendorId, int productId, const std::string& serialNumber) {
    std::string what = vendorId >= 0 ? "USB printer " + hex4(vendorId) + ":" + hex4(productId)
                                     : "the first USB printer";
    if (!serialNumber.empty()) what += " with serial number " + serialNumber;
    return what;
}

}  // namespace tilloro::connection

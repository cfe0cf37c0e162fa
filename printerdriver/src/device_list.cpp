#include "device_list.h"

#include <cstdio>
#include <cstring>

namespace tilloro::driver {
namespace {

std::string field(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

std::string hex4(int value) {
    if (value < 0) return std::string();
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

}  // namespace

std::string addressEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || std::strchr("%&?#", c) != nullptr) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string usbIds(int vendorId, int productId) { return hex4(vendorId) + ':' + hex4(productId); }

std::string deviceLine(const DeviceEntry& e) {
    std::string line;
    for (const std::string* f : {&e.kind, &e.address}) line += field(*f) + '\t';
    line += hex4(e.vendorId) + '\t' + hex4(e.productId) + '\t';
    line += field(e.serialNumber) + '\t' + field(e.manufacturer) + '\t' + field(e.product) + '\t';
    line += field(e.path) + '\n';
    return line;
}

}  // namespace tilloro::driver

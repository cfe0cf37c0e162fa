// Builds the raw descriptor block of a USB device (the sysfs "descriptors"
// attribute) from a short description, for fixtures and parser cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace usbtest {

constexpr uint8_t kBulk = 2;
constexpr uint8_t kInterrupt = 3;

struct EndpointSpec {
    uint8_t address;  // bit 7 set: IN
    uint8_t type = kBulk;
    uint16_t maxPacket = 64;
};

struct InterfaceSpec {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 7;
    uint8_t protocol = 2;
    std::vector<EndpointSpec> endpoints;
};

// A bidirectional printer interface: bulk OUT 0x01, bulk IN 0x82.
inline InterfaceSpec bidirectionalPrinter(uint8_t number = 0, uint8_t alternate = 0) {
    return InterfaceSpec{number, alternate, 7, 2, {{0x01}, {0x82}}};
}

// A unidirectional printer interface: bulk OUT 0x01 only.
inline InterfaceSpec unidirectionalPrinter(uint8_t number = 0, uint8_t alternate = 0) {
    return InterfaceSpec{number, alternate, 7, 1, {{0x01}}};
}

inline void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// One configuration's descriptor set (configuration, interfaces, endpoints).
inline std::vector<uint8_t> configuration(uint8_t value, const std::vector<InterfaceSpec>& interfaces) {
    std::vector<uint8_t> body;
    uint8_t count = 0;
    for (const InterfaceSpec& i : interfaces) {
        if (i.alternate == 0) ++count;
        body.insert(body.end(), {9, 4, i.number, i.alternate,
                                 static_cast<uint8_t>(i.endpoints.size()), i.interfaceClass, 1,
                                 i.protocol, 0});
        for (const EndpointSpec& e : i.endpoints) {
            body.insert(body.end(), {7, 5, e.address, e.type});
            put16(body, e.maxPacket);
            body.push_back(0);
        }
    }
    std::vector<uint8_t> out{9, 2};
    put16(out, static_cast<uint16_t>(9 + body.size()));
    out.insert(out.end(), {count, value, 0, 0xC0, 50});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The whole block: device descriptor, then the given configurations.
inline std::vector<uint8_t> descriptors(uint16_t vendorId, uint16_t productId,
                                        const std::vector<std::vector<uint8_t>>& configurations) {
    std::vector<uint8_t> out{18, 1, 0x00, 0x02, 0, 0, 0, 64};
    put16(out, vendorId);
    put16(out, productId);
    out.insert(out.end(), {0x00, 0x01, 1, 2, 3, static_cast<uint8_t>(configurations.size())});
    for (const auto& c : configurations) out.insert(out.end(), c.begin(), c.end());
    return out;
}

inline std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace usbtest

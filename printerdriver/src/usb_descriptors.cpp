/*
 * Turns raw USB descriptor bytes into interface settings and picks one to print through.
 * parseInterfaces skips the device descriptor, finds the active configuration and has interfacesOf
 * read its settings. Those go either to choosePrinterInterface, which ranks the printer-class
 * ones, or to namedInterface, which looks for a given number. Both accept only a setting with a
 * bulk OUT endpoint.
 */
#include "usb_descriptors.h"

namespace tilloro::driver::usb {
namespace {

constexpr uint8_t kConfigurationType = 2;
constexpr uint8_t kInterfaceType = 4;
constexpr uint8_t kEndpointType = 5;
constexpr size_t kDeviceDescriptorSize = 18;
constexpr size_t kConfigurationHeaderSize = 9;
constexpr size_t kInterfaceDescriptorSize = 9;
constexpr size_t kEndpointDescriptorSize = 7;
constexpr uint8_t kBulkTransfer = 2;
constexpr uint8_t kDirectionIn = 0x80;

// Low byte first, whatever the host's byte order: the bytes 0x00 0x02 give 512.
uint16_t little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The interface settings inside one configuration's descriptor set.
std::vector<InterfaceSetting> interfacesOf(const uint8_t* data, size_t size) {
    std::vector<InterfaceSetting> settings;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t length = data[at];
        const uint8_t type = data[at + 1];
        // A length of 0 would keep the loop in place for ever, and one past the end would read
        // beyond the data. Settings found so far are still returned.
        if (length < 2 || length > size - at) break;  // malformed: stop here
        const uint8_t* d = data + at;
        if (type == kInterfaceType && length >= kInterfaceDescriptorSize) {
            InterfaceSetting s;
            s.number = d[2];
            s.alternate = d[3];
            s.interfaceClass = d[5];
            s.subclass = d[6];
            s.protocol = d[7];
            settings.push_back(s);
        } else if (type == kEndpointType && length >= kEndpointDescriptorSize &&
                   !settings.empty()) {
            // An endpoint belongs to the interface descriptor before it, hence the last setting.
            // The mask keeps the transfer type, the low two bits of the attributes.
            settings.back().endpoints.push_back(
                Endpoint{d[2], static_cast<uint8_t>(d[3] & 0x03), little16(d + 4)});
        }
        at += length;
    }
    return settings;
}

int protocolRank(uint8_t protocol) {
    if (protocol == kBidirectionalProtocol) return 2;
    if (protocol == kUnidirectionalProtocol) return 1;
    return 0;
}

}  // namespace

std::vector<InterfaceSetting> parseInterfaces(const uint8_t* data, size_t size,
                                              int activeConfiguration) {
    if (!data || size < kDeviceDescriptorSize) return {};
    const uint8_t* first = nullptr;
    size_t firstSize = 0;
    size_t at = kDeviceDescriptorSize;
    while (at + kConfigurationHeaderSize <= size) {
        const uint8_t* c = data + at;
        if (c[1] != kConfigurationType || c[0] < kConfigurationHeaderSize) break;
        // Clamp the total to the bytes present first: only then does it
        // bound the header, so that total - bLength cannot wrap.
        size_t total = little16(c + 2);
        // With 50 bytes in all, a set at 18 that claims 100 is cut to 32; after its 9-byte header,
        // 23 are left to parse.
        if (total > size - at) total = size - at;  // truncated: use what is there
        if (total < c[0]) break;  // the header itself is cut short, or longer than its set
        if (!first) {
            first = c;
            firstSize = total;
        }
        if (c[5] == activeConfiguration) return interfacesOf(c + c[0], total - c[0]);
        // The checks above make total at least 9 and no more than what is left, so the walk moves
        // on and stays within size.
        at += total;
    }
    // No configuration matched activeConfiguration, so the first one stands in.
    if (!first) return {};
    return interfacesOf(first + first[0], firstSize - first[0]);
}

namespace {

// The setting with its first bulk endpoints; outEndpoint 0 when it has none.
PrinterInterface withBulkEndpoints(const InterfaceSetting& s) {
    PrinterInterface candidate;
    candidate.number = s.number;
    candidate.alternate = s.alternate;
    candidate.protocol = s.protocol;
    for (const Endpoint& e : s.endpoints) {
        if (e.transferType != kBulkTransfer) continue;
        // The top bit of the address is the direction: 0x81 is IN, 0x02 is OUT. The first bulk
        // endpoint each way wins.
        if (e.address & kDirectionIn) {
            if (!candidate.inEndpoint) {
                candidate.inEndpoint = e.address;
                candidate.inMaxPacketSize = e.maxPacketSize;
            }
        } else if (!candidate.outEndpoint) {
            candidate.outEndpoint = e.address;
        }
    }
    return candidate;
}

}  // namespace

std::optional<PrinterInterface> choosePrinterInterface(
    const std::vector<InterfaceSetting>& settings) {
    std::optional<PrinterInterface> best;
    int bestRank = -1;
    for (const InterfaceSetting& s : settings) {
        if (s.interfaceClass != kPrinterClass) continue;
        const PrinterInterface candidate = withBulkEndpoints(s);
        if (!candidate.outEndpoint) continue;  // nothing to print through
        const int rank = protocolRank(s.protocol);
        // Starting from -1 lets a setting of rank 0 be chosen, and the strict comparison keeps the
        // earlier of two equals: ranks 1, 2, 2 give the second.
        if (rank > bestRank) {
            best = candidate;
            bestRank = rank;
        }
    }
    return best;
}

std::optional<PrinterInterface> namedInterface(const std::vector<InterfaceSetting>& settings,
                                               int number) {
    for (const InterfaceSetting& s : settings) {
        // Neither class nor protocol is checked here, since the caller named the interface.
        // Alternates share its number, so one without a bulk OUT endpoint is passed over for the
        // next.
        if (s.number != number) continue;
        const PrinterInterface candidate = withBulkEndpoints(s);
        if (candidate.outEndpoint) return candidate;
    }
    return std::nullopt;
}

}  // namespace tilloro::driver::usb

// Reading a USB device's descriptors and choosing the interface to print on.
//
// The input is the raw descriptor block Linux publishes as the "descriptors"
// attribute of a usb_device in sysfs: the 18-byte device descriptor followed
// by the complete descriptor set of every configuration, as the device sent
// them. The parser trusts none of it: a truncated or malformed block gives
// fewer interfaces, never a read outside the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tilloro::driver::usb {

constexpr uint8_t kPrinterClass = 7;
constexpr uint8_t kUnidirectionalProtocol = 1;
constexpr uint8_t kBidirectionalProtocol = 2;

// One endpoint of an interface setting. address carries the direction in
// bit 7 (set: IN, device to host); transferType is bmAttributes bits 0..1
// (2: bulk).
struct Endpoint {
    uint8_t address = 0;
    uint8_t transferType = 0;
    uint16_t maxPacketSize = 0;
};

// One alternate setting of one interface of the chosen configuration.
struct InterfaceSetting {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0;
    uint8_t subclass = 0;
    uint8_t protocol = 0;
    std::vector<Endpoint> endpoints;
};

// The interface settings of configuration activeConfiguration (its
// bConfigurationValue), in descriptor order. When no configuration has that
// value (0: the device is unconfigured, or the value is unknown) the first
// configuration is used.
std::vector<InterfaceSetting> parseInterfaces(const uint8_t* data, size_t size,
                                              int activeConfiguration);

// Where to print: a printer-class interface setting with its bulk
// endpoints. inEndpoint is 0 when the setting has no bulk IN endpoint.
struct PrinterInterface {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t protocol = 0;
    uint8_t outEndpoint = 0;
    uint8_t inEndpoint = 0;
    uint16_t inMaxPacketSize = 0;
};

// Picks the setting to print on: printer class (7) with a bulk OUT
// endpoint; a bidirectional one (protocol 2) before a unidirectional one
// (protocol 1) before any other protocol; among equals, the first. Nothing
// when the device has no usable printer interface.
std::optional<PrinterInterface> choosePrinterInterface(
    const std::vector<InterfaceSetting>& settings);

// Interface number's first setting with a bulk OUT endpoint, whatever its
// class: a printer in a vendor-specific mode, named by its address.
std::optional<PrinterInterface> namedInterface(const std::vector<InterfaceSetting>& settings,
                                               int number);

}  // namespace tilloro::driver::usb

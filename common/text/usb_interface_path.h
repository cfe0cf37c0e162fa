// What a USB device interface path says about its device, as Windows
// writes the path: "\\?\usb#vid_04b8&pid_0e15#J7GF012345#{28d78fad-...}".
//
//   - the ids: "vid_XXXX" and "pid_XXXX" (any case) in the second segment;
//   - the interface of a composite device: "&mi_NN" after the product id;
//   - the serial number: the third segment, unless it contains '&', which
//     marks an instance name Windows made up for a device without one
//     ("6&2a3b1c&0&1").
//
// Used by the driver's USB back end and by the hot-plug monitor, so both
// name a device the same way. Header only, no platform part.
#pragma once

#include <cstddef>
#include <string>

namespace tilloro {

struct UsbInterfaceIdentity {
    int vendorId = -1;         // -1: not in the path
    int productId = -1;
    int interfaceNumber = -1;  // "&mi_NN" of a composite device, else -1
    std::string serialNumber;  // "" when the device has none
};

namespace usb_path_detail {

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of exactly `digits` hex digits after key ("vid_") in segment,
// or -1. The key must start the segment or follow '&'.
inline int hexAfter(const std::string& segment, const char* key, int digits) {
    std::string lowered(segment);
    for (char& c : lowered) c = lower(c);
    const std::string k(key);
    for (size_t at = lowered.find(k); at != std::string::npos; at = lowered.find(k, at + 1)) {
        if (at != 0 && lowered[at - 1] != '&') continue;
        const size_t from = at + k.size();
        if (from + static_cast<size_t>(digits) > lowered.size()) return -1;
        int value = 0;
        for (int i = 0; i < digits; ++i) {
            const int d = hexDigit(lowered[from + static_cast<size_t>(i)]);
            if (d < 0) return -1;
            value = value * 16 + d;
        }
        // No further hex digit may follow: "vid_12345" is no id.
        const size_t end = from + static_cast<size_t>(digits);
        if (end < lowered.size() && lowered[end] != '&') return -1;
        return value;
    }
    return -1;
}

}  // namespace usb_path_detail

// The identity in path; fields the path does not hold keep their defaults.
inline UsbInterfaceIdentity parseUsbInterfacePath(const std::string& path) {
    UsbInterfaceIdentity identity;
    // Segments are split at '#': [prefix "\\?\usb"] [ids] [instance] [{class}]
    const size_t first = path.find('#');
    if (first == std::string::npos) return identity;
    const size_t second = path.find('#', first + 1);
    const std::string ids = path.substr(first + 1, second == std::string::npos
                                                       ? std::string::npos
                                                       : second - first - 1);
    identity.vendorId = usb_path_detail::hexAfter(ids, "vid_", 4);
    identity.productId = usb_path_detail::hexAfter(ids, "pid_", 4);
    identity.interfaceNumber = usb_path_detail::hexAfter(ids, "mi_", 2);
    if (second == std::string::npos) return identity;
    const size_t third = path.find('#', second + 1);
    if (third == std::string::npos) return identity;
    const std::string instance = path.substr(second + 1, third - second - 1);
    if (instance.find('&') == std::string::npos) identity.serialNumber = instance;
    return identity;
}

// The device instance id of the device an interface path belongs to, as
// Windows builds the path from it: "\\?\usb#vid_04b8&pid_0e15#J7GF012345#{...}"
// is an interface of "usb\vid_04b8&pid_0e15\J7GF012345" (instance ids are
// compared without regard to case). Empty when path is not of that form.
inline std::string usbInstanceIdOfInterfacePath(const std::string& path) {
    const std::string prefix = "\\\\?\\";
    if (path.compare(0, prefix.size(), prefix) != 0) return {};
    const size_t classStart = path.rfind("#{");
    if (classStart == std::string::npos || classStart <= prefix.size()) return {};
    std::string id = path.substr(prefix.size(), classStart - prefix.size());
    for (char& c : id) {
        if (c == '#') c = '\\';
    }
    return id;
}

// The identity in a USB device instance id ("USB\VID_04B8&PID_0E15\J7GF012345"),
// read by the rules above. The parent of a composite device's interface
// ("USB\VID_04B8&PID_0E15&MI_00\6&2a3b1c&0&0000", whose last part Windows
// made up) is the whole device, whose id holds the serial number.
inline UsbInterfaceIdentity parseUsbInstanceId(const std::string& id) {
    std::string path = id;
    for (char& c : path) {
        if (c == '\\') c = '#';
    }
    return parseUsbInterfacePath(path + "#");
}

}  // namespace tilloro

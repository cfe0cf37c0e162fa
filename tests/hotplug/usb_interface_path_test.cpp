// How the hot-plug monitor on Windows names the device of an interface
// path: the device instance id the path was made from, and the identity in
// an instance id (a composite printer's serial number is on its parent).
// Portable rules, tested natively.
#include <gtest/gtest.h>

#include "usb_interface_path.h"

namespace {

TEST(UsbInterfacePath, TheInstanceIdOfAnInterfacePath) {
    struct Case {
        const char* path;
        const char* id;
    };
    const Case cases[] = {
        {"\\\\?\\usb#vid_04b8&pid_0e15#J7GF012345#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
         "usb\\vid_04b8&pid_0e15\\J7GF012345"},
        {"\\\\?\\usb#vid_04b8&pid_0e15&mi_00#6&2a3b1c&0&0000#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
         "usb\\vid_04b8&pid_0e15&mi_00\\6&2a3b1c&0&0000"},
        {"usb#vid_04b8&pid_0e15#J7GF012345#{a5dcbf10}", ""},  // not a device path
        {"\\\\?\\usb#vid_04b8&pid_0e15#J7GF012345", ""},       // no interface class
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tilloro::usbInstanceIdOfInterfacePath(c.path), c.id);
    }
}

TEST(UsbInterfacePath, TheIdentityInAnInstanceId) {
    struct Case {
        const char* id;
        int vendorId, productId, interfaceNumber;
        const char* serialNumber;
    };
    const Case cases[] = {
        {"USB\\VID_04B8&PID_0E15\\J7GF012345", 0x04B8, 0x0E15, -1, "J7GF012345"},
        {"USB\\VID_04B8&PID_0E15&MI_01\\6&2a3b1c&0&0001", 0x04B8, 0x0E15, 1, ""},
        {"USB\\VID_0519&PID_0001\\5&2a6e1a1&0&3", 0x0519, 0x0001, -1, ""},  // a port, not a serial
        {"USBPRINT\\EPSONTM-T20\\7&1f2a&0&USB001", -1, -1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const tilloro::UsbInterfaceIdentity identity = tilloro::parseUsbInstanceId(c.id);
        EXPECT_EQ(identity.vendorId, c.vendorId);
        EXPECT_EQ(identity.productId, c.productId);
        EXPECT_EQ(identity.interfaceNumber, c.interfaceNumber);
        EXPECT_EQ(identity.serialNumber, c.serialNumber);
    }
}

}  // namespace

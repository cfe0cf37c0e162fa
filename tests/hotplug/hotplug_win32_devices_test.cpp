// The hot-plug monitor on Windows (under Wine) against USB devices as the
// Plug and Play manager keeps them in the registry (Enum\USB\<ids>\<instance>
// with the service that serves the device and its compatible ids, which
// SetupAPI reads): each printer is reported once, when its printer interface
// arrives, and a device another driver serves at once, whatever its class.
// And the window's own ways of ending: stop() ends it, a WM_CLOSE from
// outside does not.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_monitor.h"
#include "usb_bench.h"

namespace {

const GUID kUsbDevice = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
const GUID kUsbPrint = {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
const wchar_t kEnumUsb[] = L"System\\CurrentControlSet\\Enum\\USB\\";

// One device node of the set-up: Enum\USB\<ids>\<instance>.
struct Node {
    const wchar_t* ids;
    const wchar_t* instance;
    const wchar_t* service;             // null: no driver installed (yet)
    const char* compatibleIds;          // NUL-separated
    size_t compatibleSize;
};

#define TLX_IDS(text) text, sizeof text
const Node kNodes[] = {
    // A class-07 device that a virtual COM port driver serves.
    {L"VID_7777&PID_0001", L"TLXCOM1", L"usbser", TLX_IDS("USB\\Class_07&SubClass_01&Prot_02\0USB\\Class_07\0")},
    // A composite printer (printer and scanner); its interfaces come later.
    {L"VID_7777&PID_0002", L"TLXCMP1", L"usbccgp", TLX_IDS("USB\\DevClass_00\0USB\\COMPOSITE\0")},
    // A composite device without a printer (keyboard and mouse).
    {L"VID_7777&PID_0003", L"TLXHID1", L"usbccgp", TLX_IDS("USB\\DevClass_00\0USB\\COMPOSITE\0")},
    // A printer usbprint serves.
    {L"VID_7777&PID_0004", L"TLXPRN1", L"usbprint", TLX_IDS("USB\\Class_07&SubClass_01&Prot_02\0")},
    // A printer whose driver is not installed yet.
    {L"VID_7777&PID_0005", L"TLXNEW1", nullptr, TLX_IDS("USB\\Class_07&SubClass_01&Prot_02\0")},
};
#undef TLX_IDS

std::string devicePath(const char* ids, const char* instance) {
    return std::string("\\\\?\\USB#") + ids + "#" + instance + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}
std::string printerPath(const char* rest) {
    return std::string("\\\\?\\usb#") + rest + "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
}

class Win32HotplugDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(bench_.problem(), "");
        for (const Node& n : kNodes) {
            HKEY key = nullptr;
            const std::wstring path = std::wstring(kEnumUsb) + n.ids + L"\\" + n.instance;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            if (n.service)
                RegSetValueExW(key, L"Service", 0, REG_SZ, reinterpret_cast<const BYTE*>(n.service),
                               static_cast<DWORD>((wcslen(n.service) + 1) * sizeof(wchar_t)));
            RegSetValueExA(key, "CompatibleIDs", 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE*>(n.compatibleIds), static_cast<DWORD>(n.compatibleSize));
            RegSetValueExA(key, "ClassGUID", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>("{36fc9e60-c465-11cf-8056-444553540000}"), 39);
            RegCloseKey(key);
        }
    }
    void TearDown() override {
        for (const Node& n : kNodes)
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kEnumUsb) + n.ids).c_str());
    }

    HWND startMonitor() {
        monitor_.start();
        for (int i = 0; i < 2000; ++i) {
            const std::vector<HWND> windows = UsbBench::monitorWindows();
            if (!windows.empty()) return windows.front();
            Sleep(5);
        }
        return nullptr;
    }

    UsbBench bench_;
    RecordingMonitor monitor_;
};

TEST_F(Win32HotplugDevices, EachPrinterArrivesOnceWhenItCanBeOpened) {
    HWND window = startMonitor();
    ASSERT_NE(window, nullptr);
    const std::string com = devicePath("VID_7777&PID_0001", "TLXCOM1");
    const std::string composite = devicePath("VID_7777&PID_0002", "TLXCMP1");
    const std::string hid = devicePath("VID_7777&PID_0003", "TLXHID1");
    const std::string printer = devicePath("VID_7777&PID_0004", "TLXPRN1");
    const std::string fresh = devicePath("VID_7777&PID_0005", "TLXNEW1");
    const std::string compositePrinter = printerPath("vid_7777&pid_0002&mi_00#7&1a2b3c&0&0000");
    const std::string printerInterface = printerPath("vid_7777&pid_0004#TLXPRN1");

    // Served by another driver: at once.
    UsbBench::broadcast(window, DBT_DEVICEARRIVAL, com.c_str(), kUsbDevice);
    ASSERT_EQ(monitor_.events(), std::vector<TilloroUsbEvent>{UsbDeviceArrived});
    EXPECT_EQ(monitor_.first().device.path, com);
    monitor_.clear();

    // Each of these may get a printer interface: none is reported yet.
    for (const std::string* path : {&composite, &hid, &printer, &fresh})
        UsbBench::broadcast(window, DBT_DEVICEARRIVAL, path->c_str(), kUsbDevice);
    EXPECT_TRUE(monitor_.events().empty());
    // The driver-less printer goes again before its driver came.
    UsbBench::broadcast(window, DBT_DEVICEREMOVECOMPLETE, fresh.c_str(), kUsbDevice);
    Sleep(300);
    // Their printer interfaces, which can be opened.
    UsbBench::broadcast(window, DBT_DEVICEARRIVAL, compositePrinter.c_str(), kUsbPrint);
    UsbBench::broadcast(window, DBT_DEVICEARRIVAL, printerInterface.c_str(), kUsbPrint);
    // The composite device without a printer, once its wait is over.
    ASSERT_TRUE(monitor_.waitFor(UsbDeviceArrived, 3));
    Sleep(500);  // nothing more comes

    const std::vector<EventRecord> seen = monitor_.records();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].device.path, compositePrinter);
    EXPECT_EQ(seen[0].device.serialNumber, "TLXCMP1");  // its parent's
    EXPECT_EQ(seen[1].device.path, printerInterface);
    EXPECT_EQ(seen[2].device.path, hid);
    for (const EventRecord& r : seen) EXPECT_EQ(r.event, UsbDeviceArrived);
}

// taskkill without /F and the Restart Manager send WM_CLOSE to a program's
// windows; the monitor's goes on until the program stops it.
TEST_F(Win32HotplugDevices, AWmCloseFromOutsideLeavesTheMonitorRunning) {
    HWND window = startMonitor();
    ASSERT_NE(window, nullptr);
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window));
    UsbBench::broadcast(window, DBT_DEVICEARRIVAL, devicePath("VID_7777&PID_0001", "TLXCOM1").c_str(),
                        kUsbDevice);
    EXPECT_EQ(monitor_.events(), std::vector<TilloroUsbEvent>{UsbDeviceArrived});
    monitor_.stop();
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace

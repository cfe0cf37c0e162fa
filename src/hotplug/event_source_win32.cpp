// The hot-plug event source on Windows: the monitor's hidden window, its
// registrations for device-interface notifications and the thread's
// message loop, all owned by the source. The window procedure hands each
// device message that counts to the monitor's sink; WM_CLOSE, posted by
// wake(), ends the loop.
//
// The window listens to two interface classes: every USB device
// (GUID_DEVINTERFACE_USB_DEVICE) and the interface through which the
// printer class driver (usbprint.sys) serves a printer
// (GUID_DEVINTERFACE_USBPRINT). A USB device's interface arrives before
// usbprint has registered its own, while the printer cannot be opened yet;
// so a printer's arrival is reported when its usbprint interface arrives,
// and the USB device arrival of a device the system names a printer (class
// 07) is not reported. Removal is reported once, with the USB device
// interface; the usbprint interface's removal that comes with it is not.
#include "event_source.h"
#include "usb_interface_path.h"

#include <windows.h>
#include <dbt.h>

#include <cfgmgr32.h>

#include <cstddef>
#include <cstring>
#include <string.h>  // _strnicmp
#include <mutex>
#include <new>
#include <string>

#include "../platform/this_module_win32.h"

namespace hp = tilloro::hotplug;

namespace {

// GUID_DEVINTERFACE_USB_DEVICE, from usbiodef.h.
const GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// GUID_DEVINTERFACE_USBPRINT, from usbprint.h.
const GUID kUsbPrintInterface = {
    0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};

// A device-interface broadcast: its class and path. Null for other
// notifications.
const DEV_BROADCAST_DEVICEINTERFACE_A* deviceInterface(LPARAM lParam) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return nullptr;
    return reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
}

std::string interfacePath(const DEV_BROADCAST_DEVICEINTERFACE_A& named) {
    const size_t nameBytes = named.dbcc_size > offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                                 ? named.dbcc_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                                 : 0;
    return std::string(named.dbcc_name, strnlen(named.dbcc_name, nameBytes));
}

// The device node of a device interface path, if the system has it.
bool deviceNode(const std::string& path, DEVINST& node) {
    std::string id = tilloro::usbInstanceIdOfInterfacePath(path);
    return !id.empty() &&
           CM_Locate_DevNodeA(&node, &id[0], CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS;
}

// Whether node is a printer interface (its compatible ids name USB class
// 07, as "USB\Class_07&SubClass_01&Prot_02" does).
bool isPrinterNode(DEVINST node) {
    char ids[2048] = {};
    ULONG size = sizeof ids - 2;  // two terminators kept
    if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_COMPATIBLEIDS, nullptr, ids, &size, 0) !=
        CR_SUCCESS)
        return false;
    for (const char* id = ids; *id != '\0'; id += std::strlen(id) + 1) {
        if (_strnicmp(id, "USB\\Class_07", 12) == 0) return true;
    }
    return false;
}

// Whether the USB device of a GUID_DEVINTERFACE_USB_DEVICE path will get a
// usbprint interface: it is a printer, or a composite device with a
// printer among its interfaces. False when the system cannot tell (a
// composite device whose interfaces are not enumerated yet, or a path it
// does not know).
bool becomesUsbPrinter(const std::string& path) {
    DEVINST node = 0;
    if (!deviceNode(path, node)) return false;
    if (isPrinterNode(node)) return true;
    DEVINST child = 0;
    for (CONFIGRET r = CM_Get_Child(&child, node, 0); r == CR_SUCCESS;
         r = CM_Get_Sibling(&child, child, 0)) {
        if (isPrinterNode(child)) return true;
    }
    return false;
}

// The serial number of a composite device's printer interface: the whole
// device, its parent node, has it. Empty when there is none or the system
// cannot tell.
std::string serialFromParent(const std::string& path) {
    DEVINST node = 0, parent = 0;
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    if (!deviceNode(path, node) || CM_Get_Parent(&parent, node, 0) != CR_SUCCESS ||
        CM_Get_Device_IDA(parent, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return {};
    return tilloro::parseUsbInstanceId(id).serialNumber;
}

// The ids and serial number of the device of an interface path
// ("\\?\USB#VID_04B8&PID_0E15#J7GF012345#{a5dcbf10-...}"), read as
// usb_interface_path.h describes.
void identify(const std::string& path, bool printerInterface, hp::DeviceIdentity& device) {
    device.path = path;
    const tilloro::UsbInterfaceIdentity identity = tilloro::parseUsbInterfacePath(path);
    device.vendorId = identity.vendorId;
    device.productId = identity.productId;
    device.serialNumber = identity.serialNumber;
    if (printerInterface && identity.interfaceNumber >= 0 && device.serialNumber.empty())
        device.serialNumber = serialFromParent(path);
}

// Whether a device message counts, and which device it is about. Every
// arrival and removal the window hears counts, whatever kind of device
// lParam describes, except the two a printer sends in addition (see the
// top of this file).
bool counts(WPARAM kind, LPARAM lParam, hp::DeviceIdentity& device, bool& known) {
    known = false;
    const DEV_BROADCAST_DEVICEINTERFACE_A* named = deviceInterface(lParam);
    if (named == nullptr) return true;
    const bool printerInterface = IsEqualGUID(named->dbcc_classguid, kUsbPrintInterface) != 0;
    const std::string path = interfacePath(*named);
    if (printerInterface && kind == DBT_DEVICEREMOVECOMPLETE) return false;
    if (kind == DBT_DEVICEARRIVAL && IsEqualGUID(named->dbcc_classguid, kUsbDeviceInterface) &&
        becomesUsbPrinter(path))
        return false;
    identify(path, printerInterface, device);
    known = true;
    return true;
}

// The name of the monitor's window class.
constexpr char kWindowClassName[] = "__TilloroUsbHotplug";

// The window class is registered with TilloroEx's own module while any
// monitor's window exists and unregistered with the last one: the system
// does not unregister a DLL's classes when the DLL is unloaded, and a
// class left behind would point at a window procedure that is gone.
std::mutex classMutex;
int classUsers = 0;  // guarded by classMutex

void useWindowClass(HINSTANCE instance);  // below: it names the window procedure

void releaseWindowClass(HINSTANCE instance) {
    std::lock_guard<std::mutex> lock(classMutex);
    if (--classUsers == 0) UnregisterClassA(kWindowClassName, instance);
}

HDEVNOTIFY registerFor(HWND window, const GUID& interfaceClass) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
    static_assert(sizeof filter == 32, "the filter size the system expects");
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = interfaceClass;
    // A refused registration is not an error: the window still runs.
    return RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// The monitor's hidden window: it owns the window, both notification
// registrations and the message loop, and hands every device message that
// counts to its sink. The window's user data points at it.
class WindowEventSource final : public hp::EventSource {
public:
    explicit WindowEventSource(hp::EventSink& sink) : sink_(sink) {}

    // The window is gone (WM_CLOSE destroyed it) or is destroyed here, on
    // its own thread, before its class is released.
    ~WindowEventSource() override {
        unregister();
        if (window_ != nullptr && !destroyed_) DestroyWindow(window_);
        if (classUsed_) releaseWindowClass(tilloro::platform::thisModule());
    }

    // Creates the window and registers it for USB device and printer
    // notifications. False when no window can be created.
    bool open() {
        // TilloroEx's own module, not the program's.
        HINSTANCE instance = tilloro::platform::thisModule();
        useWindowClass(instance);
        classUsed_ = true;
        window_ = CreateWindowExA(0, kWindowClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, nullptr);
        if (window_ == nullptr) return false;
        // The pointer-sized form; on 32-bit Windows it is SetWindowLongA
        // with GWL_USERDATA.
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        deviceNotification_ = registerFor(window_, kUsbDeviceInterface);
        printerNotification_ = registerFor(window_, kUsbPrintInterface);
        ShowWindow(window_, SW_HIDE);
        UpdateWindow(window_);
        return true;
    }

    void run() override {
        // No window filter: every message for this thread. Messages sent
        // from other threads (WM_DEVICECHANGE) are handled inside
        // GetMessageA.
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // WM_QUIT (the window is gone), or GetMessageA failed.
    }

    void wake() override { PostMessageA(window_, WM_CLOSE, 0, 0); }

    // The window procedure of every monitor window.
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void unregister() {
        if (deviceNotification_ != nullptr) UnregisterDeviceNotification(deviceNotification_);
        if (printerNotification_ != nullptr) UnregisterDeviceNotification(printerNotification_);
        deviceNotification_ = nullptr;
        printerNotification_ = nullptr;
    }

    void report(WPARAM kind, LPARAM lParam) {
        hp::DeviceIdentity device;
        bool known = false;
        if (!counts(kind, lParam, device, known)) return;
        sink_.deliver(kind == DBT_DEVICEARRIVAL ? UsbDeviceArrived : UsbDeviceRemoved,
                      known ? &device : nullptr);
    }

    hp::EventSink& sink_;
    bool classUsed_ = false;
    // Set by open(), before wake() can be called; null when there is none.
    HWND window_ = nullptr;
    // Window thread only: the window was destroyed (WM_CLOSE).
    bool destroyed_ = false;
    HDEVNOTIFY deviceNotification_ = nullptr;   // USB devices
    HDEVNOTIFY printerNotification_ = nullptr;  // usbprint's printer interfaces
};

void useWindowClass(HINSTANCE instance) {
    std::lock_guard<std::mutex> lock(classMutex);
    if (classUsers++ > 0) return;
    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = &WindowEventSource::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClassName;
    // A failure shows when the window is created.
    RegisterClassA(&windowClass);
}

LRESULT CALLBACK WindowEventSource::windowProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    // Null for messages that arrive while the window is being created.
    auto* self = reinterpret_cast<WindowEventSource*>(GetWindowLongPtrA(window, GWLP_USERDATA));

    switch (message) {
    case WM_CLOSE:
        if (self != nullptr) self->unregister();
        DestroyWindow(window);
        // The window is gone: nothing may pass it to DefWindowProc.
        return 0;
    case WM_DESTROY:
        if (self != nullptr) self->destroyed_ = true;
        PostQuitMessage(0);  // ends the thread's message loop
        break;
    case WM_DEVICECHANGE:
        if (self != nullptr && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE))
            self->report(wParam, lParam);
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

std::unique_ptr<hp::EventSource> hp::openEventSource(EventSink& sink) {
    std::unique_ptr<WindowEventSource> source(new (std::nothrow) WindowEventSource(sink));
    if (!source || !source->open()) return nullptr;
    return source;
}

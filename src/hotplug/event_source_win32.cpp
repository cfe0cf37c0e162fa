// The hot-plug event source on Windows: the monitor's hidden window, its
// registrations for device-interface notifications and the thread's
// message loop. The window's handle and its USB device registration are
// fields of the monitor's private part, and the functions that create the
// window and run it are its members (hotplug_private.h); the source fills
// those fields and keeps the rest. The window procedure takes the private
// part from the window's user data and hands each device message that
// counts to the source, which reports it to the monitor's sink; WM_CLOSE,
// posted by wake(), ends the loop.
//
// The window listens to two interface classes: every USB device
// (GUID_DEVINTERFACE_USB_DEVICE) and the interface through which the
// printer class driver (usbprint.sys) serves a printer
// (GUID_DEVINTERFACE_USBPRINT). A USB device's interface arrives before
// usbprint has registered its own, while the printer cannot be opened yet,
// and a composite printer's parent arrives before its interfaces exist. So
// each printer is reported once, when its usbprint interface arrives: the
// USB device arrival of a device that may get one is held back (a device
// the system serves with usbprint, a composite device, or a printer-class
// device with no driver yet), and dropped when the printer interface comes,
// or reported after kHoldMs when none came. A device served by another
// driver (a virtual COM port, a vendor driver) is reported at once, whatever
// its class. Removal is reported once, with the USB device interface; the
// usbprint interface's removal that comes with it is not.
//
// stop() wakes the window with a message of its own (kWakeMessage); a
// WM_CLOSE from outside (taskkill without /F, the Restart Manager) asks a
// program's windows to close, which this hidden one leaves to the program.
#include "hotplug_private.h"
#include "usb_interface_path.h"

#include <dbt.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <string.h>  // _strnicmp
#include <mutex>
#include <new>
#include <string>
#include <vector>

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

// What the system says of the USB device of an interface path: the service
// (driver) that serves it, empty while none is installed, and its
// compatible ids (SPDRP_SERVICE, SPDRP_COMPATIBLEIDS).
struct DeviceFacts {
    bool known = false;      // the system has the device
    std::string service;
    bool printerClass = false;  // "USB\Class_07..." (printer)
    bool composite = false;     // "USB\COMPOSITE"
};

DeviceFacts deviceFacts(const std::string& path) {
    DeviceFacts facts;
    const std::string id = tilloro::usbInstanceIdOfInterfacePath(path);
    if (id.empty()) return facts;
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) return facts;
    SP_DEVINFO_DATA info = {};
    info.cbSize = sizeof info;
    if (SetupDiOpenDeviceInfoA(set, id.c_str(), nullptr, 0, &info)) {
        facts.known = true;
        char text[2048] = {};
        if (SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_SERVICE, nullptr,
                                              reinterpret_cast<BYTE*>(text), sizeof text - 1, nullptr))
            facts.service = text;
        char ids[2048] = {};
        if (SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_COMPATIBLEIDS, nullptr,
                                              reinterpret_cast<BYTE*>(ids), sizeof ids - 2, nullptr)) {
            for (const char* one = ids; *one != '\0'; one += std::strlen(one) + 1) {
                if (_strnicmp(one, "USB\\Class_07", 12) == 0) facts.printerClass = true;
                if (_stricmp(one, "USB\\COMPOSITE") == 0) facts.composite = true;
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return facts;
}

// Whether the USB device arrival of a GUID_DEVINTERFACE_USB_DEVICE path is
// held back: a usbprint interface is coming or may come. Decided by the
// service where the system names one; by the class where no driver is
// installed yet. A device the system does not know is reported.
bool mayBecomeUsbPrinter(const std::string& path) {
    const DeviceFacts facts = deviceFacts(path);
    if (!facts.known) return false;
    if (!facts.service.empty())
        return _stricmp(facts.service.c_str(), "usbprint") == 0 ||
               _stricmp(facts.service.c_str(), "usbccgp") == 0;
    return facts.printerClass || facts.composite;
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

// How long a USB device arrival is held back for its printer interface:
// usbprint registers it within a second or so of the device.
constexpr UINT kHoldMs = 3000;
constexpr UINT_PTR kHoldTimer = 1;

// The message with which stop() wakes the window (WM_APP and above are
// the window class's own).
constexpr UINT kWakeMessage = WM_APP + 0x54;

// Whether the printer interface `printer` belongs to the held USB device
// `held`: the same ids, and the same serial number unless the printer's is
// an interface of a composite device, whose serial number is its parent's.
bool sameDevice(const hp::DeviceIdentity& held, const tilloro::UsbInterfaceIdentity& printer) {
    if (held.vendorId < 0 || held.vendorId != printer.vendorId || held.productId != printer.productId)
        return false;
    return printer.interfaceNumber >= 0 || held.serialNumber == printer.serialNumber;
}

// The name of the monitor's window class.
constexpr char kWindowClassName[] = "__TilloroUsbHotplug";

// The window class is registered with TilloroEx's own module while any
// monitor's window exists and unregistered with the last one: the system
// does not unregister a DLL's classes when the DLL is unloaded, and a
// class left behind would point at a window procedure that is gone.
std::mutex classMutex;
int classUsers = 0;  // guarded by classMutex

void useWindowClass(HINSTANCE instance) {
    std::lock_guard<std::mutex> lock(classMutex);
    if (classUsers++ > 0) return;
    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = &TilloroUsbHotplugPrivate::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClassName;
    // A failure shows when the window is created.
    RegisterClassA(&windowClass);
}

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

void unregister(HDEVNOTIFY& registration) {
    if (registration != nullptr) UnregisterDeviceNotification(registration);
    registration = nullptr;
}

class WindowEventSource;
// The source of the window this thread runs; null on any other thread. The
// window procedure reaches it here, as the window's user data is the
// monitor's private part.
thread_local WindowEventSource* sourceOnThisThread = nullptr;

// The monitor's hidden window as an event source: it creates the window
// through the monitor's private part and publishes it there, registers it
// for printer interfaces too, runs the message loop and reports every device
// message that counts to its sink.
class WindowEventSource final : public hp::EventSource {
public:
    WindowEventSource(TilloroUsbHotplugPrivate& monitor, hp::EventSink& sink)
        : monitor_(monitor), sink_(sink) {
        sourceOnThisThread = this;
    }

    // The window is gone (WM_CLOSE destroyed it) or is destroyed here, on
    // its own thread, before its class is released.
    ~WindowEventSource() override {
        unregister(monitor_.deviceNotification);
        unregister(printerNotification_);
        if (monitor_.window != nullptr) {
            if (!destroyed_) DestroyWindow(monitor_.window);
            monitor_.window = nullptr;
            releaseWindowClass(tilloro::platform::thisModule());
        }
        sourceOnThisThread = nullptr;
    }

    // Creates the window and registers it for USB device and printer
    // notifications. False when no window can be created.
    bool open() {
        HWND created = monitor_.createWindow();
        if (created == nullptr) return false;
        printerNotification_ = registerFor(created, kUsbPrintInterface);
        // Published only now, after the notification registrations, and
        // before the monitor can call wake().
        monitor_.window = created;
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

    // The window handle is written by open() before the monitor holds this
    // source and cleared by the destructor after it gave it back, so it
    // stays put while wake() reads it.
    void wake() override { PostMessageA(monitor_.window, kWakeMessage, 0, 0); }

    // Window thread: kWakeMessage. The USB device registration is the
    // window procedure's to drop; this drops the printer interface's and
    // forgets what was held back (the monitor stops).
    void windowClosing() {
        unregister(printerNotification_);
        KillTimer(monitor_.window, kHoldTimer);
        held_.clear();
    }

    // Window thread: WM_DESTROY.
    void windowDestroyed() { destroyed_ = true; }

    // Window thread: one arrival or removal message. Every arrival and
    // removal the window hears counts, whatever kind of device lParam
    // describes, except those a printer sends in addition (see the top of
    // this file).
    void report(WPARAM kind, LPARAM lParam) {
        const DEV_BROADCAST_DEVICEINTERFACE_A* named = deviceInterface(lParam);
        const TilloroUsbEvent event = kind == DBT_DEVICEARRIVAL ? UsbDeviceArrived : UsbDeviceRemoved;
        if (named == nullptr) {
            sink_.deliver(event, nullptr);
            return;
        }
        const bool printerInterface = IsEqualGUID(named->dbcc_classguid, kUsbPrintInterface) != 0;
        const bool usbDevice = IsEqualGUID(named->dbcc_classguid, kUsbDeviceInterface) != 0;
        const std::string path = interfacePath(*named);
        if (printerInterface && kind == DBT_DEVICEREMOVECOMPLETE) return;
        hp::DeviceIdentity device;
        if (usbDevice && kind == DBT_DEVICEARRIVAL && mayBecomeUsbPrinter(path)) {
            identify(path, false, device);
            hold(device);
            return;
        }
        if (usbDevice && kind == DBT_DEVICEREMOVECOMPLETE && dropHeld(path)) return;  // never reported
        identify(path, printerInterface, device);
        if (printerInterface) takeHeld(device);
        sink_.deliver(event, &device);
    }

    // Window thread: kHoldTimer. Reports the held arrivals whose time is up.
    void holdExpired() {
        const ULONGLONG now = GetTickCount64();
        while (!held_.empty() && held_.front().until <= now) {
            const hp::DeviceIdentity device = held_.front().device;
            held_.erase(held_.begin());
            sink_.deliver(UsbDeviceArrived, &device);
        }
        if (held_.empty()) KillTimer(monitor_.window, kHoldTimer);
    }

private:
    struct Held {
        hp::DeviceIdentity device;
        ULONGLONG until;
    };

    void hold(const hp::DeviceIdentity& device) {
        held_.push_back({device, GetTickCount64() + kHoldMs});
        SetTimer(monitor_.window, kHoldTimer, kHoldMs / 10, nullptr);
    }

    // The printer interface's arrival stands for its held USB device, whose
    // serial number a composite device's interface takes.
    void takeHeld(hp::DeviceIdentity& printer) {
        const tilloro::UsbInterfaceIdentity identity = tilloro::parseUsbInterfacePath(printer.path);
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (!sameDevice(it->device, identity)) continue;
            if (printer.serialNumber.empty()) printer.serialNumber = it->device.serialNumber;
            held_.erase(it);
            break;
        }
        if (held_.empty()) KillTimer(monitor_.window, kHoldTimer);
    }

    // A held device that went before its arrival was reported.
    bool dropHeld(const std::string& path) {
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (it->device.path != path) continue;
            held_.erase(it);
            if (held_.empty()) KillTimer(monitor_.window, kHoldTimer);
            return true;
        }
        return false;
    }

private:
    TilloroUsbHotplugPrivate& monitor_;
    hp::EventSink& sink_;
    // Window thread only: the window was destroyed (WM_CLOSE).
    bool destroyed_ = false;
    // Window thread only: usbprint's printer interfaces, or null.
    HDEVNOTIFY printerNotification_ = nullptr;
    // Window thread only: USB device arrivals held back, oldest first.
    std::vector<Held> held_;
};

}  // namespace

std::unique_ptr<hp::EventSource> hp::openEventSource(TilloroUsbHotplugPrivate& monitor,
                                                     EventSink& sink) {
    std::unique_ptr<WindowEventSource> source(new (std::nothrow) WindowEventSource(monitor, sink));
    if (!source || !source->open()) return nullptr;
    return source;
}

// ---------------------------------------------------------------------------
// The window members of TilloroUsbHotplugPrivate

void TilloroUsbHotplugPrivate::windowThread(TilloroUsbHotplug* monitor) { monitorThread(monitor); }

HWND TilloroUsbHotplugPrivate::createWindow() {
    // TilloroEx's own module, not the program's.
    HINSTANCE instance = tilloro::platform::thisModule();
    useWindowClass(instance);
    HWND created = CreateWindowExA(0, kWindowClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0,
                                   nullptr, nullptr, instance, nullptr);
    if (created == nullptr) {
        releaseWindowClass(instance);
        return nullptr;
    }
    // The pointer-sized form; on 32-bit Windows it is SetWindowLongA with
    // GWL_USERDATA.
    SetWindowLongPtrA(created, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    deviceNotification = registerFor(created, kUsbDeviceInterface);
    ShowWindow(created, SW_HIDE);
    UpdateWindow(created);
    return created;
}

LRESULT CALLBACK TilloroUsbHotplugPrivate::windowProc(HWND window, UINT message, WPARAM wParam,
                                                     LPARAM lParam) {
    // Null for messages that arrive while the window is being created.
    auto* self = reinterpret_cast<TilloroUsbHotplugPrivate*>(
        GetWindowLongPtrA(window, GWLP_USERDATA));
    WindowEventSource* source = sourceOnThisThread;

    switch (message) {
    case kWakeMessage:
        if (self != nullptr) unregister(self->deviceNotification);
        if (source != nullptr) source->windowClosing();
        DestroyWindow(window);
        // The window is gone: nothing may pass it to DefWindowProc.
        return 0;
    case WM_CLOSE:
        // From outside (the monitor stops with kWakeMessage): a request
        // that the program close its windows. This one is the program's to
        // end, through stop(); DefWindowProc would destroy it.
        return 0;
    case WM_TIMER:
        if (wParam == kHoldTimer && source != nullptr) {
            source->holdExpired();
            return 0;
        }
        break;
    case WM_DESTROY:
        if (source != nullptr) source->windowDestroyed();
        PostQuitMessage(0);  // ends the thread's message loop
        break;
    case WM_DEVICECHANGE:
        if (self != nullptr && source != nullptr &&
            (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE))
            source->report(wParam, lParam);
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

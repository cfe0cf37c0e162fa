// The hot-plug event source on Windows: the monitor's hidden window, its
// registration for USB device-interface notifications and the thread's
// message loop. Device messages become onEvent() calls inside the window
// procedure; WM_CLOSE, posted by wake(), ends the loop.
#include "hotplug_private.h"
#include "usb_interface_path.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace hp = tilloro::hotplug;

namespace {

// The ids and serial number in a USB device interface's path
// ("\\?\USB#VID_04B8&PID_0E15#J7GF012345#{a5dcbf10-...}"), for a
// notification that carries one (read as usb_interface_path.h describes).
// False for other notifications.
bool identify(LPARAM lParam, hp::DeviceIdentity& device) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return false;
    const auto* named = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
    const size_t nameBytes = header->dbch_size > offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                                 ? header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                                 : 0;
    device.path.assign(named->dbcc_name, strnlen(named->dbcc_name, nameBytes));
    const tilloro::UsbInterfaceIdentity identity = tilloro::parseUsbInterfacePath(device.path);
    device.vendorId = identity.vendorId;
    device.productId = identity.productId;
    device.serialNumber = identity.serialNumber;
    return true;
}

// The name of the monitor's window class.
constexpr char kWindowClassName[] = "__TilloroUsbHotplug";

// GUID_DEVINTERFACE_USB_DEVICE, from usbiodef.h.
const GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

class WindowEventSource final : public hp::EventSource {
public:
    explicit WindowEventSource(TilloroUsbHotplugPrivate& monitor) : monitor_(monitor) {}

    // The window is gone (WM_CLOSE destroyed it) or dies with its thread.
    ~WindowEventSource() override { monitor_.window = nullptr; }

    hp::SourceEvent wait(hp::DeviceIdentity&) override {
        // No window filter: every message for this thread.
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        return hp::SourceEvent::Closed;  // WM_QUIT, or GetMessageA failed
    }

    void wake() override { PostMessageA(monitor_.window, WM_CLOSE, 0, 0); }

private:
    TilloroUsbHotplugPrivate& monitor_;
};

}  // namespace

std::unique_ptr<hp::EventSource> hp::openEventSource(TilloroUsbHotplugPrivate& monitor) {
    // Allocated first, so that a window, once created, always has its source.
    std::unique_ptr<hp::EventSource> source(new (std::nothrow) WindowEventSource(monitor));
    if (!source) return nullptr;
    HWND created = monitor.createWindow();
    if (created == nullptr) return nullptr;
    // Published only now, after the notification registration.
    monitor.window = created;
    return source;
}

HWND TilloroUsbHotplugPrivate::createWindow() {
    HINSTANCE instance = GetModuleHandleA(nullptr);

    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = &windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClassName;
    // Fails once the class exists; the registered class is then reused.
    RegisterClassA(&windowClass);

    HWND created = CreateWindowExA(0, kWindowClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0,
                                   nullptr, nullptr, instance, nullptr);
    if (created == nullptr) return nullptr;

    // The pointer-sized form; on 32-bit Windows it is SetWindowLongA with
    // GWL_USERDATA.
    SetWindowLongPtrA(created, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
    static_assert(sizeof filter == 32, "the filter size the system expects");
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = kUsbDeviceInterface;
    // A refused registration is not an error: the window still runs.
    deviceNotification =
        RegisterDeviceNotificationA(created, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

    ShowWindow(created, SW_HIDE);
    UpdateWindow(created);
    return created;
}

LRESULT CALLBACK TilloroUsbHotplugPrivate::windowProc(HWND window, UINT message, WPARAM wParam,
                                                     LPARAM lParam) {
    // Null for messages that arrive while the window is being created.
    auto* self = reinterpret_cast<TilloroUsbHotplugPrivate*>(
        GetWindowLongPtrA(window, GWLP_USERDATA));

    switch (message) {
    case WM_CLOSE:
        if (self != nullptr) {
            if (self->deviceNotification != nullptr) {
                UnregisterDeviceNotification(self->deviceNotification);
            }
            self->deviceNotification = nullptr;
        }
        DestroyWindow(window);
        break;
    case WM_DESTROY:
        PostQuitMessage(0);  // ends the thread's message loop
        break;
    case WM_DEVICECHANGE:
        // Every arrival and removal the window hears counts, whatever kind
        // of device lParam describes; a USB device interface also says
        // which device it was.
        if (self != nullptr &&
            (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
            hp::DeviceIdentity device;
            const bool known = identify(lParam, device);
            const hp::DeliveringDevice delivering(known ? &device : nullptr);
            self->owner->onEvent(wParam == DBT_DEVICEARRIVAL ? UsbDeviceArrived : UsbDeviceRemoved);
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

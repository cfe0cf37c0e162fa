// The hot-plug window on Windows: the Win32 API, called directly.
#include "window_system.h"

namespace tilloro::hotplug {

namespace {

// GUID_DEVINTERFACE_USB_DEVICE, from usbiodef.h.
const GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

}  // namespace

HWND createHiddenWindow(WindowProcedure procedure) {
    HINSTANCE instance = GetModuleHandleA(nullptr);

    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClassName;
    // Fails once the class exists; the registered class is then reused.
    RegisterClassA(&windowClass);

    return CreateWindowExA(0, kWindowClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                           nullptr, instance, nullptr);
}

// The pointer-sized forms; on 32-bit Windows they are SetWindowLongA and
// GetWindowLongA with GWL_USERDATA.
void setWindowData(HWND window, void* data) {
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
}

void* windowData(HWND window) {
    return reinterpret_cast<void*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

HDEVNOTIFY registerUsbNotifications(HWND window) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
    static_assert(sizeof filter == 32, "the filter size the system expects");
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = kUsbDeviceInterface;
    return RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void unregisterUsbNotifications(HDEVNOTIFY notification) {
    if (notification != nullptr) UnregisterDeviceNotification(notification);
}

void hideWindow(HWND window) {
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);
}

bool destroyWindow(HWND window) { return DestroyWindow(window) != FALSE; }

LRESULT defaultWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

bool postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageA(window, message, wParam, lParam) != FALSE;
}

void postQuitMessage() { PostQuitMessage(0); }

int getMessage(MSG* message) {
    // No window filter: every message for this thread.
    return GetMessageA(message, nullptr, 0, 0);
}

void dispatchMessage(const MSG* message) {
    TranslateMessage(message);
    DispatchMessageA(message);
}

}  // namespace tilloro::hotplug

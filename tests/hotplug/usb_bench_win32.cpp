#include "usb_bench.h"

#include <dbt.h>

#include <cstring>

namespace {

constexpr char kWindowClass[] = "__TilloroUsbHotplug";

// EnumWindows works on a snapshot of the top-level windows, so windows that
// other test processes create and destroy meanwhile cannot cut the search
// short (as they can a FindWindowEx walk).
BOOL CALLBACK collectMonitorWindow(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[64] = {};
    if (process == GetCurrentProcessId() && GetClassNameA(window, className, sizeof className) > 0 &&
        lstrcmpA(className, kWindowClass) == 0) {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    }
    return TRUE;
}

// A USB device-interface broadcast to every monitor window.
void sendDeviceChange(WPARAM kind) {
    for (HWND window : UsbBench::monitorWindows()) UsbBench::broadcast(window, kind);
}

}  // namespace

UsbBench::UsbBench() = default;

UsbBench::~UsbBench() = default;

std::string UsbBench::problem() const {
    // Each test starts without monitor windows.
    if (!monitorWindows().empty()) return "monitor windows are left from an earlier test";
    return {};
}

void UsbBench::plug() { sendDeviceChange(DBT_DEVICEARRIVAL); }

void UsbBench::unplug() { sendDeviceChange(DBT_DEVICEREMOVECOMPLETE); }

std::size_t UsbBench::footprint() const { return monitorWindows().size(); }

std::size_t UsbBench::listeners() const { return monitorWindows().size(); }

std::vector<HWND> UsbBench::monitorWindows() {
    std::vector<HWND> found;
    EnumWindows(collectMonitorWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

void UsbBench::broadcast(HWND window, WPARAM kind, const char* path, const GUID& interfaceClass) {
    std::vector<char> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + std::strlen(path) + 1, 0);
    auto* device = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(bytes.data());
    device->dbcc_size = static_cast<DWORD>(bytes.size());
    device->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    device->dbcc_classguid = interfaceClass;
    std::memcpy(device->dbcc_name, path, std::strlen(path) + 1);
    // SendMessage, not PostMessage, which refuses this message.
    SendMessageA(window, WM_DEVICECHANGE, kind, reinterpret_cast<LPARAM>(device));
}

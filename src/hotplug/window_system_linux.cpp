// The hot-plug window on Linux: a window system just big enough for the
// monitor.
//
// A window is a queue of posted messages plus an eventfd that wakes its
// thread when something is posted. Registering for USB notifications opens
// a libudev monitor on the "udev" source, filtered to whole USB devices;
// getMessage() polls its socket beside the eventfd and turns "add" and
// "remove" into WM_DEVICECHANGE with DBT_DEVICEARRIVAL and
// DBT_DEVICEREMOVECOMPLETE.
//
// Window handles are numbers from a counter, looked up in a process-wide
// table, so a message posted to a window that is gone fails, as on Windows,
// instead of touching freed memory. Each thread has at most one window.
#include "window_system.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <libudev.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace tilloro::hotplug {

namespace {

struct Registration;

struct Window {
    HWND handle = nullptr;
    WindowProcedure procedure = nullptr;
    void* userData = nullptr;
    int wakeFd = -1;                        // readable while messages were posted
    std::deque<MSG> posted;                 // guarded by tableMutex
    Registration* notifications = nullptr;  // polled beside wakeFd when set

    ~Window() {
        if (wakeFd >= 0) close(wakeFd);
    }
};

struct Registration {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    Window* window = nullptr;  // null once the window is destroyed

    ~Registration() {
        if (monitor != nullptr) udev_monitor_unref(monitor);
        if (context != nullptr) udev_unref(context);
    }
};

// Every live window, by handle. Posting may come from any thread; all
// else happens on the window's own thread.
std::mutex tableMutex;
std::map<HWND, std::unique_ptr<Window>> windowTable;
std::uintptr_t lastHandle = 0;

// The calling thread's window and its pending WM_QUIT. A window still
// alive when its thread ends is destroyed with it, as on Windows.
struct ThreadState {
    Window* window = nullptr;
    bool quitPosted = false;

    ~ThreadState() {
        if (window != nullptr) release(window);
    }

    static void release(Window* window) {
        if (window->notifications != nullptr) window->notifications->window = nullptr;
        std::unique_ptr<Window> owned;
        {
            std::lock_guard<std::mutex> lock(tableMutex);
            auto found = windowTable.find(window->handle);
            if (found == windowTable.end()) return;
            owned = std::move(found->second);
            windowTable.erase(found);
        }
    }
};

thread_local ThreadState threadState;

// The calling thread's own window with this handle, or null.
Window* ownWindow(HWND handle) {
    Window* window = threadState.window;
    return window != nullptr && window->handle == handle ? window : nullptr;
}

bool takePosted(Window& window, MSG* message) {
    std::lock_guard<std::mutex> lock(tableMutex);
    if (window.posted.empty()) return false;
    *message = window.posted.front();
    window.posted.pop_front();
    return true;
}

void drainWakeFd(int fd) {
    std::uint64_t count = 0;
    // Nonblocking: a concurrent take may have emptied it already.
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// One udev event as a message; false for events that are not one.
bool receiveDeviceMessage(Window& window, MSG* message) {
    udev_device* device = udev_monitor_receive_device(window.notifications->monitor);
    if (device == nullptr) return false;
    const char* action = udev_device_get_action(device);
    WPARAM event = 0;
    if (action != nullptr && std::strcmp(action, "add") == 0) {
        event = DBT_DEVICEARRIVAL;
    } else if (action != nullptr && std::strcmp(action, "remove") == 0) {
        event = DBT_DEVICEREMOVECOMPLETE;
    }
    udev_device_unref(device);
    if (event == 0) return false;
    *message = MSG{window.handle, WM_DEVICECHANGE, event, 0};
    return true;
}

}  // namespace

HWND createHiddenWindow(WindowProcedure procedure) {
    if (threadState.window != nullptr) return nullptr;

    auto window = std::make_unique<Window>();
    window->procedure = procedure;
    window->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (window->wakeFd < 0) return nullptr;

    Window* created = window.get();
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        created->handle = reinterpret_cast<HWND>(++lastHandle);
        windowTable.emplace(created->handle, std::move(window));
    }
    threadState.window = created;
    return created->handle;
}

void setWindowData(HWND handle, void* data) {
    if (Window* window = ownWindow(handle)) window->userData = data;
}

void* windowData(HWND handle) {
    Window* window = ownWindow(handle);
    return window != nullptr ? window->userData : nullptr;
}

HDEVNOTIFY registerUsbNotifications(HWND handle) {
    Window* window = ownWindow(handle);
    if (window == nullptr || window->notifications != nullptr) return nullptr;

    auto registration = std::make_unique<Registration>();
    registration->context = udev_new();
    if (registration->context == nullptr) return nullptr;
    // "udev": events after udevd has processed the device, as applications
    // see them; the kernel's own ("kernel") would come before that.
    registration->monitor = udev_monitor_new_from_netlink(registration->context, "udev");
    if (registration->monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(registration->monitor, "usb",
                                                        "usb_device") < 0 ||
        udev_monitor_enable_receiving(registration->monitor) < 0) {
        return nullptr;
    }
    registration->window = window;
    window->notifications = registration.get();
    return registration.release();
}

void unregisterUsbNotifications(HDEVNOTIFY notification) {
    auto* registration = static_cast<Registration*>(notification);
    if (registration == nullptr) return;
    if (registration->window != nullptr) registration->window->notifications = nullptr;
    delete registration;
}

void hideWindow(HWND) {
    // Nothing is ever shown.
}

bool destroyWindow(HWND handle) {
    Window* window = ownWindow(handle);
    if (window == nullptr) return false;
    window->procedure(handle, WM_DESTROY, 0, 0);
    threadState.window = nullptr;
    ThreadState::release(window);
    return true;
}

LRESULT defaultWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

bool postMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(tableMutex);
    auto found = windowTable.find(handle);
    if (found == windowTable.end()) return false;
    Window& window = *found->second;
    window.posted.push_back(MSG{handle, message, wParam, lParam});
    const std::uint64_t one = 1;
    while (write(window.wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return true;
}

void postQuitMessage() { threadState.quitPosted = true; }

int getMessage(MSG* message) {
    for (;;) {
        if (threadState.quitPosted) {
            threadState.quitPosted = false;
            *message = MSG{nullptr, WM_QUIT, 0, 0};
            return 0;
        }
        Window* window = threadState.window;
        if (window == nullptr) return -1;  // nothing could ever arrive
        if (takePosted(*window, message)) return 1;

        pollfd sources[2] = {};
        sources[0].fd = window->wakeFd;
        sources[0].events = POLLIN;
        sources[1].fd = window->notifications != nullptr
                            ? udev_monitor_get_fd(window->notifications->monitor)
                            : -1;  // poll() skips it
        sources[1].events = POLLIN;
        if (poll(sources, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (sources[0].revents != 0) drainWakeFd(window->wakeFd);  // posted: taken above
        if (sources[1].revents != 0 && receiveDeviceMessage(*window, message)) return 1;
    }
}

void dispatchMessage(const MSG* message) {
    if (Window* window = ownWindow(message->hwnd)) {
        window->procedure(message->hwnd, message->message, message->wParam, message->lParam);
    }
}

}  // namespace tilloro::hotplug

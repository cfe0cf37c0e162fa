// The USB hot-plug monitor: the start/stop state machine, the window thread
// and the window procedure. Written once; the window system underneath is
// the platform's (window_system.h).
#include "hotplug_private.h"

#include <system_error>

namespace ws = tilloro::hotplug;

namespace {

// On a window thread: the monitor it belongs to. Lets stop() recognise a
// call from its own onEvent() without touching the controlling thread's
// fields.
thread_local const TilloroUsbHotplugPrivate* windowThreadMonitor = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// TilloroUsbHotplug

TilloroUsbHotplug::TilloroUsbHotplug() : d(new TilloroUsbHotplugPrivate(this)) {}

TilloroUsbHotplug::~TilloroUsbHotplug() {
    // Not through the virtual stop(): a derived part is already gone.
    d->stopWindowThread();
    delete d;
    d = nullptr;
}

void TilloroUsbHotplug::start() {
    stop();  // at most one window thread per monitor
    d->stopRequested.store(false);
    // If no thread can be started, std::system_error leaves here and the
    // monitor stays stopped.
    d->thread = std::make_shared<std::thread>(&TilloroUsbHotplugPrivate::windowThread, this);
}

void TilloroUsbHotplug::stop() { d->stopWindowThread(); }

bool TilloroUsbHotplug::isStarted() { return d != nullptr && d->thread != nullptr; }

void TilloroUsbHotplug::onEvent(TilloroUsbEvent) {}

// ---------------------------------------------------------------------------
// TilloroUsbHotplugPrivate

TilloroUsbHotplugPrivate::TilloroUsbHotplugPrivate(TilloroUsbHotplug* owner)
    : owner(owner), window(nullptr), deviceNotification(nullptr), stopRequested(false) {}

TilloroUsbHotplugPrivate::~TilloroUsbHotplugPrivate() = default;

HWND TilloroUsbHotplugPrivate::createWindow() {
    HWND created = ws::createHiddenWindow(&windowProc);
    if (created == nullptr) return nullptr;
    ws::setWindowData(created, this);
    // A refused registration is not an error: the window still runs.
    deviceNotification = ws::registerUsbNotifications(created);
    ws::hideWindow(created);
    return created;
}

LRESULT TILLORO_WINDOW_PROC TilloroUsbHotplugPrivate::windowProc(HWND window, UINT message,
                                                                 WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive while the window is being created.
    auto* self = static_cast<TilloroUsbHotplugPrivate*>(ws::windowData(window));

    switch (message) {
    case WM_CLOSE:
        if (self != nullptr) {
            ws::unregisterUsbNotifications(self->deviceNotification);
            self->deviceNotification = nullptr;
        }
        ws::destroyWindow(window);
        break;
    case WM_DESTROY:
        ws::postQuitMessage();  // ends the thread's message loop
        break;
    case WM_DEVICECHANGE:
        // Which device changed (lParam) is not looked at: every arrival
        // and removal the window hears counts.
        if (self != nullptr) {
            if (wParam == DBT_DEVICEARRIVAL) {
                self->owner->onEvent(UsbDeviceArrived);
            } else if (wParam == DBT_DEVICEREMOVECOMPLETE) {
                self->owner->onEvent(UsbDeviceRemoved);
            }
        }
        break;
    default:
        break;
    }
    return ws::defaultWindowProc(window, message, wParam, lParam);
}

void TilloroUsbHotplugPrivate::windowThread(TilloroUsbHotplug* monitor) {
    TilloroUsbHotplugPrivate* self = monitor->d;
    windowThreadMonitor = self;
    HWND created = self->createWindow();
    if (created == nullptr) return;

    // Publish the window, then look whether stop() came first. Either
    // stop() sees the window and takes it, or this thread sees the request:
    // both sides use sequentially consistent operations, so they cannot
    // both miss each other. Whoever takes the window posts its one WM_CLOSE.
    self->window.store(created);
    if (self->stopRequested.load()) {
        if (HWND own = self->window.exchange(nullptr)) ws::postMessage(own, WM_CLOSE, 0, 0);
    }

    MSG message;
    while (ws::getMessage(&message) > 0) ws::dispatchMessage(&message);
}

void TilloroUsbHotplugPrivate::stopWindowThread() {
    stopRequested.store(true);
    if (HWND published = window.exchange(nullptr)) ws::postMessage(published, WM_CLOSE, 0, 0);
    if (windowThreadMonitor == this) {
        // stop() inside onEvent(): the thread cannot wait for itself. This
        // is the error a self-join gives, raised here because not every
        // thread library detects a self-join. The close is posted, so the
        // thread ends after onEvent() returns; a later stop() from the
        // controlling thread joins it.
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "TilloroUsbHotplug::stop() on the monitor's own thread");
    }
    if (thread) {
        thread->join();
        thread.reset();
    }
}

// The USB hot-plug monitor: the start/stop state machine and the monitor's
// thread, written once over the platform's event source (event_source.h).
#include "hotplug_private.h"

#include <system_error>

namespace hp = tilloro::hotplug;

namespace {

// On a monitor's thread: the monitor it belongs to. Lets stop() recognise a
// call from its own onEvent() without touching the controlling thread's
// fields.
thread_local const TilloroUsbHotplugPrivate* monitorOnThisThread = nullptr;

// The device of the event onEvent() is being called for on this thread.
thread_local const hp::DeviceIdentity* deliveredOnThisThread = nullptr;

}  // namespace

const hp::DeviceIdentity* hp::deliveredDevice() { return deliveredOnThisThread; }

hp::DeliveringDevice::DeliveringDevice(const DeviceIdentity* device)
    : previous_(deliveredOnThisThread) {
    deliveredOnThisThread = device;
}

hp::DeliveringDevice::~DeliveringDevice() { deliveredOnThisThread = previous_; }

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
    stop();  // at most one thread per monitor
    {
        std::lock_guard<std::mutex> guard(d->sourceMutex);
        d->stopRequested = false;
    }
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
    : owner(owner),
#if defined(_WIN32)
      window(nullptr),
      deviceNotification(nullptr),
#endif
      source(nullptr),
      stopRequested(false) {
}

TilloroUsbHotplugPrivate::~TilloroUsbHotplugPrivate() = default;

void TilloroUsbHotplugPrivate::windowThread(TilloroUsbHotplug* monitor) {
    TilloroUsbHotplugPrivate* self = monitor->d;
    monitorOnThisThread = self;
    std::unique_ptr<hp::EventSource> opened = hp::openEventSource(*self);
    if (!opened) return;

    // Hand the source to stop(), unless stop() came first: then it is woken
    // at once and the loop below ends as it would after a later stop().
    {
        std::lock_guard<std::mutex> guard(self->sourceMutex);
        if (self->stopRequested) {
            opened->wake();
        } else {
            self->source = opened.get();
        }
    }

    for (bool listening = true; listening;) {
        hp::DeviceIdentity device;
        const hp::SourceEvent event = opened->wait(device);
        const hp::DeliveringDevice delivering(&device);
        switch (event) {
        case hp::SourceEvent::DeviceArrived:
            self->owner->onEvent(UsbDeviceArrived);
            break;
        case hp::SourceEvent::DeviceRemoved:
            self->owner->onEvent(UsbDeviceRemoved);
            break;
        case hp::SourceEvent::Closed:
            listening = false;
            break;
        }
    }

    // Take the source back before closing it. A stop() that took it first
    // has finished waking it: both hold the lock.
    {
        std::lock_guard<std::mutex> guard(self->sourceMutex);
        self->source = nullptr;
    }
}

void TilloroUsbHotplugPrivate::stopWindowThread() {
    {
        std::lock_guard<std::mutex> guard(sourceMutex);
        stopRequested = true;
        if (source != nullptr) {
            source->wake();
            source = nullptr;
        }
    }
    if (monitorOnThisThread == this) {
        // stop() inside onEvent(): the thread cannot wait for itself. This
        // is the error a self-join gives, raised here because not every
        // thread library detects a self-join. The source is woken, so the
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

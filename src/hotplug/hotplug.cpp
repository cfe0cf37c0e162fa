// The USB hot-plug monitor: the start/stop state machine, the monitor's
// thread and the one delivery site, written once over the platform's event
// source (event_source.h).
#include "hotplug_private.h"

#include <string>
#include <system_error>

#include "printer_address.h"

namespace hp = tilloro::hotplug;

namespace {

// On a monitor's thread: the monitor it belongs to. Lets stop() recognise a
// call from its own onEvent(), and eventDevice() a call from anywhere else,
// without touching the controlling thread's fields.
thread_local const TilloroUsbHotplugPrivate* monitorOnThisThread = nullptr;

// The sink the monitor hands its source: every event goes to deliver().
class MonitorSink final : public hp::EventSink {
public:
    explicit MonitorSink(TilloroUsbHotplugPrivate& monitor) : monitor_(monitor) {}

    void deliver(TilloroUsbEvent event, const hp::DeviceIdentity* device) override {
        monitor_.deliver(event, device);
    }

private:
    TilloroUsbHotplugPrivate& monitor_;
};

// The address that opens the device: by its ids, and by its serial number
// where it has one. Empty when the ids are unknown.
std::string addressOf(const hp::DeviceIdentity& device) {
    if (device.vendorId < 0 || device.productId < 0) return {};
    tilloro::address::PrinterAddress address;
    address.kind = tilloro::address::Kind::Usb;
    address.vendorId = device.vendorId;
    address.productId = device.productId;
    address.serialNumber = device.serialNumber;
    return tilloro::address::format(address);
}

}  // namespace

// ---------------------------------------------------------------------------
// TilloroUsbHotplug

TilloroUsbHotplug::TilloroUsbHotplug() : d(new TilloroUsbHotplugPrivate(this)) {}

TilloroUsbHotplug::~TilloroUsbHotplug() {
    // Not through the virtual stop(): a derived part is already gone.
    d->stopThread();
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
    d->thread = std::make_shared<std::thread>(&TilloroUsbHotplugPrivate::monitorThread, this);
}

void TilloroUsbHotplug::stop() { d->stopThread(); }

bool TilloroUsbHotplug::isStarted() { return d != nullptr && d->thread != nullptr; }

void TilloroUsbHotplug::onEvent(TilloroUsbEvent) {}

const TilloroUsbDevice* TilloroUsbHotplug::eventDevice() const {
    // Only the monitor's own thread may look: it alone writes delivered.
    if (monitorOnThisThread != d) return nullptr;
    return d->delivered;
}

// ---------------------------------------------------------------------------
// TilloroUsbHotplugPrivate

TilloroUsbHotplugPrivate::TilloroUsbHotplugPrivate(TilloroUsbHotplug* owner) : owner(owner) {}

TilloroUsbHotplugPrivate::~TilloroUsbHotplugPrivate() = default;

void TilloroUsbHotplugPrivate::monitorThread(TilloroUsbHotplug* monitor) {
    TilloroUsbHotplugPrivate* self = monitor->d;
    monitorOnThisThread = self;
    MonitorSink sink(*self);
    std::unique_ptr<hp::EventSource> opened = hp::openEventSource(*self, sink);
    if (!opened) return;

    // Hand the source to stop(), unless stop() came first: then it is woken
    // at once and run() ends as it would after a later stop().
    {
        std::lock_guard<std::mutex> guard(self->sourceMutex);
        if (self->stopRequested) {
            opened->wake();
        } else {
            self->source = opened.get();
        }
    }

    opened->run();

    // Take the source back before closing it. A stop() that took it first
    // has finished waking it: both hold the lock.
    {
        std::lock_guard<std::mutex> guard(self->sourceMutex);
        self->source = nullptr;
    }
}

void TilloroUsbHotplugPrivate::deliver(TilloroUsbEvent event, const hp::DeviceIdentity* device) {
    if (device == nullptr) {
        delivered = nullptr;
        owner->onEvent(event);
        return;
    }
    const std::string address = addressOf(*device);
    const TilloroUsbDevice described{device->vendorId, device->productId,
                                     device->serialNumber.c_str(), device->path.c_str(),
                                     address.c_str()};
    delivered = &described;
    owner->onEvent(event);
    delivered = nullptr;
}

void TilloroUsbHotplugPrivate::stopThread() {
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

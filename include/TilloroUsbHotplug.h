/*
 * TilloroUsbHotplug.h - the USB hot-plug monitor.
 *
 * Derive from TilloroUsbHotplug, override onEvent() and call start(). The
 * monitor then runs a thread of its own, which listens for the platform's
 * USB device notifications (on Windows through a hidden window), and calls
 * onEvent() once for every arrival or removal it is told about. Inside
 * onEvent(), eventDevice() says which device it was, where the platform
 * tells (see Which device). The monitor never touches the printer driver
 * library.
 *
 *     class PrinterWatcher : public TilloroUsbHotplug {
 *     public:
 *         ~PrinterWatcher() override { stop(); }  // required, see Destruction
 *     protected:
 *         void onEvent(TilloroUsbEvent event) override {
 *             const TilloroUsbDevice* device = eventDevice();
 *             if (event == UsbDeviceArrived && device != nullptr)
 *                 queuePrinterToOpen(device->address);  // e.g. "usb://04b8:0e15?serial=X"
 *         }
 *     };
 *
 *     PrinterWatcher watcher;
 *     watcher.start();
 *     ...
 *     watcher.stop();
 *
 * Where the notifications come from
 *     Windows: a hidden top-level window of the class "__TilloroUsbHotplug"
 *     registered with RegisterDeviceNotificationA for the USB device
 *     interface class. Every WM_DEVICECHANGE the window receives with
 *     DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE counts, whatever device
 *     it describes: the system also broadcasts arrivals of volumes and
 *     ports to every top-level window, so one plug-in may produce more than
 *     one event, and a device that is not USB may produce some.
 *     Linux: a libudev monitor on the "udev" source filtered to whole USB
 *     devices (subsystem "usb", device type "usb_device"). A udev "bind"
 *     becomes UsbDeviceArrived (on kernels before 4.14, which send none,
 *     the "add"), a "remove" UsbDeviceRemoved; other actions ("add",
 *     "change", "unbind", ...) produce nothing. The device's "bind" comes
 *     after its interfaces and their nodes (/dev/usb/lpN, /dev/ttyUSBn)
 *     exist, so a printer can be opened from inside onEvent(). Events
 *     arrive once udev has finished processing the device. Where udevd
 *     does not run (no /run/udev/control: a container, a minimal system)
 *     the monitor reads the kernel's own uevents instead, with the same
 *     rules; they come as the kernel sends them, before any udev rule has
 *     set a node's permissions. If neither can be listened to, the monitor
 *     writes one line saying why on the standard error and reports
 *     nothing. When a burst of events overflows the socket (ENOBUFS), the
 *     monitor lists the USB devices again and reports the difference from
 *     what it knew: a removal for each device gone, an arrival for each new
 *     one. A Linux build made without hot-plug support
 *     (TILLORO_WITH_HOTPLUG=OFF) needs no libudev: its monitor starts and
 *     stops as usual but reports nothing.
 *
 * Which device
 *     eventDevice(), called from inside onEvent(), describes the device of
 *     the event being delivered: its vendor and product ids, serial number,
 *     the system's path for it and the address that opens it (the same
 *     facts TlHotplugStart's callback receives, plus the address). It is
 *     null where the platform does not say: on Windows for a broadcast
 *     about something other than a device interface (a volume, a port).
 *     Linux: ids and serial number from the device (for a removal, from
 *     the event), the sysfs path. Windows: ids and serial number read from
 *     the device-interface path, which is the path; a USB printer's arrival
 *     comes when the printer class driver serves it (its printer interface),
 *     so the printer can be opened from onEvent().
 *
 * Threads
 *     A monitor is controlled from one thread at a time: the constructor,
 *     start(), stop(), isStarted() and the destructor are called by the
 *     application, never concurrently on the same monitor. Different
 *     monitors are independent and may be used from different threads.
 *
 *     onEvent() runs on the monitor's own thread, never on the thread that
 *     called start(). Calls are made one at a time, in the order the
 *     notifications arrive. While onEvent() runs, the monitor handles
 *     nothing else, so keep it short: hand the event over to the
 *     application (a flag, a queue, a posted message) and return. Anything
 *     onEvent() shares with the rest of the application needs the
 *     application's own locking. Inside onEvent():
 *       - do not call stop() (see Errors) and do not destroy the monitor;
 *       - do not call start();
 *       - do not let an exception escape: there is no caller to catch it
 *         and the process ends (std::terminate).
 *
 * Starting
 *     start() stops the monitor first if it is running, then starts a new
 *     thread, so a monitor has at most one thread (and on Windows one
 *     window). start() returns as soon as the thread exists; the thread
 *     then sets up its listening (the window, or on Linux the udev
 *     monitor), and notifications that arrive before it is ready are not
 *     reported. If that set-up fails the thread ends at once and no events
 *     are ever delivered; start() does not report this. If the platform
 *     refuses the notification registration, the monitor runs anyway and
 *     reports only what still reaches it (on Windows, the system's
 *     broadcasts; on Linux, nothing).
 *
 * Stopping
 *     stop() asks the monitor's thread to end (on Windows, it closes the
 *     window) and waits for it; an onEvent() call in progress is finished
 *     first. When stop() returns, no onEvent() call is running and none
 *     will follow. stop() right after start(), before the thread is ready,
 *     also ends the thread. stop() on a monitor that is not running does
 *     nothing.
 *
 * Destruction
 *     Every class derived from TilloroUsbHotplug must call stop() first
 *     thing in its destructor (as PrinterWatcher above does), whether or not
 *     its onEvent() uses its members. The base destructor performs the
 *     steps of stop() too, then frees the monitor, but it runs after the
 *     destructors of derived classes: until it has stopped the thread, that
 *     thread may still call onEvent(), which reads the object's virtual
 *     table while destruction is rewriting it. That is a data race, and the
 *     call may reach a derived part that is gone. A TilloroUsbHotplug that
 *     is not derived from may simply be destroyed.
 *
 * Errors
 *     The monitor throws nothing of its own. start() passes on the standard
 *     library's std::system_error when no thread can be started (the
 *     monitor then stays stopped) and std::bad_alloc when memory runs out.
 *     stop() called on the monitor's own thread, from inside onEvent(),
 *     cannot wait for that thread: it throws std::system_error with
 *     std::errc::resource_deadlock_would_occur ("resource deadlock would
 *     occur"). By then the thread has been asked to end, so once
 *     onEvent() returns the thread ends; a later stop() from the
 *     controlling thread (or the destructor) collects it.
 */
#ifndef TILLORO_USB_HOTPLUG_H
#define TILLORO_USB_HOTPLUG_H

#include "TilloroExport.h"

/* What happened, as passed to TilloroUsbHotplug::onEvent(). */
enum TilloroUsbEvent {
    UsbDeviceArrived = 1, /* a USB device was plugged in */
    UsbDeviceRemoved = 2  /* a USB device was removed */
};

/*
 * The device of a hot-plug event, as TilloroUsbHotplug::eventDevice() gives
 * it. The strings are never null and are valid only until onEvent()
 * returns: copy what is kept.
 */
struct TilloroUsbDevice {
    int vendorId;             /* -1 where unknown */
    int productId;            /* -1 where unknown */
    const char* serialNumber; /* "" where unknown */
    const char* path;         /* the system's path for the device; "" where unknown */
    /* The printer address that opens the device ("usb://04b8:0e15", with
     * "?serial=..." where the serial number is known, which makes it this
     * device and no other of the same ids); "" where the ids are unknown. */
    const char* address;
};

/* The monitor's state and thread; defined inside the library. */
class TilloroUsbHotplugPrivate;

class TILLORO_API TilloroUsbHotplug {
public:
    /* Starts nothing. */
    TilloroUsbHotplug();
    /* Stops the monitor if it is running (see Destruction above). */
    virtual ~TilloroUsbHotplug();

    /* A copy would share the monitor's thread and free its state twice. */
    TilloroUsbHotplug(const TilloroUsbHotplug&) = delete;
    TilloroUsbHotplug& operator=(const TilloroUsbHotplug&) = delete;

    /* Starts the monitor's thread, stopping a running one first. */
    virtual void start();
    /* Asks the thread to end and waits for it. */
    virtual void stop();
    /* True from start() until stop() or destruction. */
    bool isStarted();

protected:
    /* Called on the monitor's thread for every arrival and removal. The
     * default does nothing. */
    virtual void onEvent(TilloroUsbEvent event);

    /* Inside onEvent(): the device of the event being delivered, or null
     * where the platform does not say (see Which device above). Valid until
     * onEvent() returns. Null when called anywhere but inside this
     * monitor's onEvent() (on another thread, or on the monitor's thread
     * between events). */
    const TilloroUsbDevice* eventDevice() const;

private:
    friend class TilloroUsbHotplugPrivate;
    TilloroUsbHotplugPrivate* d;
};

#endif /* TILLORO_USB_HOTPLUG_H */

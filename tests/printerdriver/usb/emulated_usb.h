// Emulated USB printers for the driver tests, built on umockdev.
//
// EmulatedUsb is one umockdev testbed: a private /sys and /dev that libudev,
// libusb and plain open() in this process see instead of the real ones (the
// test links umockdev's preload library directly). add() plugs in a device
// described by its ids, bus address and interfaces; when lpInterface names
// one of them, the device also gets the node the kernel's usblp driver
// would make for it (/dev/usb/lpN).
//
// LpNode answers reads, writes and ioctls (the port status, LPGETSTATUS) on
// such a node from a script, and records what was written. Given a printer
// to play (pushing_printer.h), it answers what the program sends as that
// printer does (status queries, GS a, confirmations) and pushes the
// printer's status frames on its own when the printer's state changes, as
// a printer sends them on its bulk IN endpoint; Usbfs does the same for
// the bulk transfers of libusb. unplug() makes either behave as the kernel
// does once the device is gone: calls fail with ENODEV (usbfs still hands
// back the requests it killed). Usbfs answers
// the usbfs ioctls libusb issues on /dev/bus/usb/BBB/DDD (driver query,
// detach, attach, claim, release, alternate setting, bulk and control
// requests) and logs them. Both handlers run on umockdev's worker
// thread; their accessors are safe to call from the test, and either may
// be destroyed while umockdev is still delivering a call to it (it then
// gets none).
#pragma once

#include <errno.h>
#include <umockdev.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "descriptor_builder.h"
#include "../../core/pushing_printer.h"  // the printer that pushes its status

namespace usbtest {

struct DeviceSpec {
    std::string port = "1-1";  // the device's name on the bus, e.g. "1-2"
    uint16_t vendorId = 0x1234;
    uint16_t productId = 0x5678;
    int bus = 1;
    int address = 2;
    std::vector<InterfaceSpec> interfaces{bidirectionalPrinter()};
    int lpInterface = 0;  // interface usblp has bound (-1: none), with node /dev/usb/lp<lpMinor>
    int lpMinor = 0;
    std::string serial;  // the device's strings as sysfs shows them ("" : none)
    std::string manufacturer;
    std::string product;
};

class EmulatedUsb {
public:
    EmulatedUsb();
    ~EmulatedUsb();
    EmulatedUsb(const EmulatedUsb&) = delete;
    EmulatedUsb& operator=(const EmulatedUsb&) = delete;

    // Plugs the device in; returns its sysfs path.
    std::string add(const DeviceSpec& device);
    // Unplugs a device added before (and everything under it).
    void remove(const std::string& syspath);
    // Where the testbed keeps its files (its /dev is rootDir() + "/dev").
    std::string rootDir() const;

    UMockdevTestbed* testbed() const { return testbed_; }

private:
    UMockdevTestbed* testbed_;
};

// What umockdev's signals reach their handler's owner through (see
// emulated_usb.cpp).
struct Gate;

// One scripted answer to a write on an lp node.
struct WriteReply {
    int accept = -1;  // bytes taken (-1: all); ignored when error is set
    int error = 0;    // errno to fail with, e.g. ENOSPC, EAGAIN, ENODEV
};
inline WriteReply takes(int n) { return {n, 0}; }
inline WriteReply failsWith(int error) { return {0, error}; }

class LpNode {
public:
    // Attaches to devnode ("/dev/usb/lp0") of a device already added.
    LpNode(EmulatedUsb& usb, const char* devnode);
    ~LpNode();
    LpNode(const LpNode&) = delete;
    LpNode& operator=(const LpNode&) = delete;

    // Replies for the next writes, in order; after them every write is
    // taken whole.
    void scriptWrites(std::vector<WriteReply> replies);
    // Bytes the next read returns (a read with nothing queued fails EAGAIN).
    void queueRead(std::string bytes);
    // Reads queued and not yet taken.
    size_t readsLeft() const;
    // What LPGETSTATUS answers from now on: the status byte, or with error
    // set that errno (EIO: the printer did not answer the class request).
    // Until then it fails with ENOTTY.
    void setPortStatus(int status, int error = 0);
    std::string received() const;
    // Opens of the node so far. umockdev reports them from its worker
    // thread, a moment after the call: this waits (a few seconds at most)
    // until the count reaches at least expected before answering.
    int opens(int expected) const;
    // Whether someone holds the node's exclusive lock, as the driver does
    // while the device is open (tried through an open of its own).
    bool locked() const;

    // Plays printer from now on (see above); printer outlives the node.
    void plays(pushing::Printer& printer);
    // Changes the played printer's state, pushing a frame where GS a asks.
    template <class Change>
    void change(Change how) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string frame = printer_->change(how);
        if (!frame.empty()) reads_.push_back(std::move(frame));
    }
    // The device is gone: reads, writes and ioctls fail with ENODEV.
    void unplug();

private:
    static gboolean onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static gboolean onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self);

    EmulatedUsb& usb_;
    std::string devnode_;
    std::shared_ptr<Gate> gate_;
    UMockdevIoctlBase* handler_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<WriteReply> replies_;
    std::deque<std::string> reads_;
    std::string received_;
    int opens_ = 0;
    int portStatus_ = 0;
    int portStatusError_ = ENOTTY;
    pushing::Printer* printer_ = nullptr;
    bool gone_ = false;
};

// How the emulated device answers the next bulk OUT request (URB).
struct UrbReply {
    int accept = -1;     // bytes the device takes (-1: all)
    int status = 0;      // completion status, e.g. -EPIPE for a stall
    bool hang = false;   // after taking accept bytes, never complete (until cancelled)
    bool gone = false;   // refuse the request: the device has been unplugged
};

class Usbfs {
public:
    // Attaches to the usbfs node of the device at bus/address.
    Usbfs(EmulatedUsb& usb, int bus, int address);
    ~Usbfs();
    Usbfs(const Usbfs&) = delete;
    Usbfs& operator=(const Usbfs&) = delete;

    // The kernel driver bound to every interface ("" for none).
    void setKernelDriver(std::string name);
    // Makes claiming fail with this errno (EBUSY: another process has it).
    void failClaimsWith(int error);
    // What the printer class request GET_PORT_STATUS answers from now on:
    // the status byte, or (-1) a stall, as every other control request
    // gets.
    void setPortStatus(int status);
    // What libusb asked for, in order: "detach 0", "claim 0",
    // "altsetting 0 1", "clear-halt 1", "release 0", "attach 0", and control
    // requests with their setup in hex, "control a1 01 0000 0001 0001"
    // (bmRequestType bRequest wValue wIndex wLength).
    std::vector<std::string> log() const;

    // Bulk transfers: libusb submits requests (URBs) and reaps them when
    // done; this device completes them at once unless scripted otherwise.
    // OUT requests follow these replies in order, then take everything.
    void scriptOut(std::vector<UrbReply> replies);
    // Bytes for the next IN request; with nothing queued an IN request
    // stays pending, as a printer with nothing to say does.
    void queueIn(std::string bytes);
    // What the device took on its OUT endpoints, in order.
    std::string received() const;

    // Plays printer from now on; its answers and pushed frames are the
    // bytes of the next IN requests, and complete one left pending.
    void plays(pushing::Printer& printer);
    template <class Change>
    void change(Change how) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string frame = printer_->change(how);
        if (!frame.empty()) inQueue_.push_back(std::move(frame));
    }
    // The device is gone: requests left pending finish with -ESHUTDOWN and
    // can still be reaped; every other request fails with ENODEV.
    void unplug();

private:
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);

    EmulatedUsb& usb_;
    std::string devnode_;
    std::shared_ptr<Gate> gate_;
    UMockdevIoctlBase* handler_;
    mutable std::mutex mutex_;
    long submit(UMockdevIoctlClient* client, int& error);
    long discard(UMockdevIoctlClient* client, int& error);
    long reap(UMockdevIoctlClient* client, int& error);
    void finishPending(UMockdevIoctlData* data);
    long control(UMockdevIoctlClient* client, UMockdevIoctlData* data, int& error);

    std::string driver_;
    std::string detached_;  // the driver a detach unbound, for the attach
    int claimError_ = 0;
    int portStatus_ = -1;
    std::vector<std::string> log_;
    std::deque<UrbReply> outReplies_;
    std::deque<std::string> inQueue_;
    std::string received_;
    std::deque<unsigned long> done_;  // client addresses of requests ready to reap
    struct Pending {
        unsigned long address;
        int transferred;
        bool in;
    };
    std::vector<Pending> pending_;  // requests left hanging
    pushing::Printer* printer_ = nullptr;
    bool gone_ = false;
};

}  // namespace usbtest

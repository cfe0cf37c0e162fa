// A USB printer reached through the Windows USB printer class driver
// (usbprint.sys): the interface the printer's own queue uses, so nothing
// has to be installed or replaced for us to print.
//
// The rules live here, in portable code; the Windows calls they make are
// the narrow interface UsbPrintCalls below, implemented over overlapped
// handles in win32/usb_win32.cpp and by a scripted fake in the tests (for
// what Wine cannot produce: a busy printer, reads that complete empty, a
// short status reply).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "deadline.h"
#include "overlapped_rule.h"
#include "usb_device.h"

namespace tilloro::driver::usb {

// The Windows error numbers the rules tell apart (winerror.h).
constexpr unsigned long kErrorFileNotFound = 2;
constexpr unsigned long kErrorAccessDenied = 5;
constexpr unsigned long kErrorNotReady = 21;
constexpr unsigned long kErrorCrc = 23;
constexpr unsigned long kErrorGenFailure = 31;
constexpr unsigned long kErrorSharingViolation = 32;
constexpr unsigned long kErrorDevNotExist = 55;
constexpr unsigned long kErrorBusy = 170;
constexpr unsigned long kErrorNoSuchDevice = 433;
constexpr unsigned long kErrorOperationAborted = io::kErrorOperationAborted;
constexpr unsigned long kErrorIoPending = io::kErrorIoPending;
constexpr unsigned long kErrorDeviceNotConnected = 1167;
constexpr unsigned long kErrorDeviceRemoved = 1617;

// The class driver's requests (usbprint.h; METHOD_BUFFERED).
constexpr unsigned long kIoctlGetLptStatus = 0x220030;
constexpr unsigned long kIoctlGet1284Id = 0x220034;

// An unplugged printer, as the class driver reports it: its interface
// removed (2), the device gone from the bus (55, 433, 1167, 1617).
inline bool isUnplugError(unsigned long error) {
    return error == kErrorFileNotFound || error == kErrorDevNotExist ||
           error == kErrorNoSuchDevice || error == kErrorDeviceNotConnected ||
           error == kErrorDeviceRemoved;
}

// A request the printer refused (31: a stalled or refused request, 23: a
// failed transfer), which the class driver also reports while the printer
// stays attached: whether it went is a question for the system's device
// list (UsbPrintCalls::present).
inline bool isRefusalError(unsigned long error) {
    return error == kErrorGenFailure || error == kErrorCrc;
}

// One open interface handle. Each of its three slots (a write, a read, a
// control request) has its own OVERLAPPED, event and buffer, so one
// transfer per slot may be in flight; the device uses each slot from one
// thread at a time, and always ends a transfer before it starts the next
// one in that slot. The calls own every buffer the kernel sees: data is
// copied in at the start, and out only once the transfer has ended.
//
//   write / read / control   WriteFile, ReadFile, DeviceIoControl (no input,
//                            output into out): 0 when the transfer completed
//                            at once with *done bytes, kErrorIoPending when
//                            it runs on, else the error.
//   wait(slot, timeoutMs)    waits at most timeoutMs (0: not at all) for the
//                            slot's running transfer: true once it ended.
//   cancel(slot)             CancelIoEx on the slot's transfer.
//   finish(slot, &done)      once the transfer has ended: *done the bytes it
//                            moved (copied to the reader's buffer); 0, or its
//                            error (kErrorOperationAborted when cancelled).
//   abandon(slot)            the slot's transfer did not end after its
//                            cancel: its OVERLAPPED and buffer are kept
//                            alive for good, the slot gets new ones.
//   present()                whether the system still lists the interface
//                            as present (SetupDiGetClassDevs, DIGCF_PRESENT).
// The handle is closed by the destructor.
class UsbPrintCalls {
public:
    enum class Slot { Write, Read, Control };
    virtual ~UsbPrintCalls() = default;
    virtual unsigned long write(const char* data, unsigned long length, unsigned long* done) = 0;
    virtual unsigned long read(char* buffer, unsigned long length, unsigned long* done) = 0;
    virtual unsigned long control(unsigned long code, void* out, unsigned long outLength,
                                  unsigned long* done) = 0;
    virtual bool wait(Slot slot, int timeoutMs) = 0;
    virtual void cancel(Slot slot) = 0;
    virtual unsigned long finish(Slot slot, unsigned long* done) = 0;
    virtual void abandon(Slot slot) = 0;
    virtual bool present() = 0;
};

// How interfaces are opened: CreateFileW(path, read and write, shared,
// overlapped). Null with *error set when the open fails.
class UsbPrintOpener {
public:
    virtual ~UsbPrintOpener() = default;
    virtual std::unique_ptr<UsbPrintCalls> open(const std::string& path, unsigned long* error) = 0;
};

// The printer behind one interface handle.
//
// write hands the class driver kWriteChunk bytes at a time, each bounded by
// the timeout; on a timeout the transfer is cancelled and what it reported
// moving before counts (it may report nothing: usbprint does not say), so
// the count is never above what the printer took and at most one chunk
// below it. A timeout after some bytes went moves on to the rest with a
// fresh timeout; one in which nothing went ends the write with the count
// so far (-1 if none).
//
// read waits up to the timeout for the first bytes: a read that completes
// with nothing (the class driver does that while a reply is on its way)
// is posted again until the deadline, then the read returns 0. It reads a
// whole block and keeps what does not fit the caller's buffer for the next
// reads. readWithin is read with its own timeout (0: what is there now).
//
// Writes and reads may run at the same time; two writes (or two reads)
// take turns, so a status request is answered before the next is sent.
//
// portStatus asks the class driver for the port status byte
// (kIoctlGetLptStatus).
//
// Failures: a request refused with kErrorNotReady (a printer waking from
// selective suspend) is made again after kNotReadyPauseMs, until the
// timeout. An unplug error marks the printer gone: every later call fails
// at once with TL_ERROR_DISCONNECTED. A refusal (isRefusalError) does so
// only when the interface is no longer present; while it is, the refused
// request fails alone: a port status the printer does not give is "not
// supported", a refused write or read an I/O error. A transfer that does
// not end after its cancel marks the printer broken: every later call
// fails with TL_ERROR_IO, and the next open opens it anew.
class UsbPrintDevice final : public UsbDevice {
public:
    static constexpr int kWriteChunk = 4096;
    static constexpr int kReadBlock = 4096;
    // The pause before a transfer that completed with nothing is posted again.
    static constexpr int kEmptyRetryPauseMs = 10;
    static constexpr int kNotReadyPauseMs = 50;

    UsbPrintDevice(std::unique_ptr<UsbPrintCalls> calls, int timeoutMs, UsbLabel label = {});

    int write(const char* data, int length) override;
    int read(char* buffer, int length) override;
    int readWithin(char* buffer, int length, int timeoutMs) override;
    int portStatus() override;

private:
    using Outcome = io::TransferOutcome;
    // Starts one transfer with start() and runs it to its end within the
    // deadline, starting it again while the printer is not ready.
    template <class Start>
    Outcome run(UsbPrintCalls::Slot slot, const Deadline& deadline, Start start);
    // Records why a transfer failed (error) and returns -1.
    int fail(UsbPrintCalls::Slot slot, const std::string& doing, unsigned long error);
    int failBroken() const;
    int takeBuffered(char* buffer, int length);  // caller holds readMutex_

    const std::unique_ptr<UsbPrintCalls> calls_;
    const int timeoutMs_;
    std::mutex writeMutex_;
    std::mutex readMutex_;
    std::mutex controlMutex_;
    std::vector<char> block_;  // the last block read
    size_t blockStart_ = 0;    // its first byte not yet returned
};

// Opens the interface at path as a UsbPrintDevice, or records why not and
// returns null: TL_ERROR_BUSY when another program holds the printer
// (sharing violation, access denied, busy), TL_ERROR_DISCONNECTED when it
// has gone, TL_ERROR_IO otherwise. An open refused as not ready is tried
// again until the timeout. Never throws.
std::shared_ptr<UsbDevice> openUsbPrintDevice(UsbPrintOpener& opener, const std::string& path,
                                              int timeoutMs, const UsbLabel& label);

// ---- Choosing a printer ------------------------------------------------------

// A printer interface the system lists.
struct UsbPrintInterface {
    std::string path;
    int vendorId = -1;
    int productId = -1;
    std::string serialNumber;  // "" when the device has none
};

// Serial numbers as Windows compares them in device instance ids: without
// regard to case (the system upper-cases them, Wine's paths are lower-case).
bool sameSerialNumber(const std::string& a, const std::string& b);

// The first interface with the ids (-1, -1: any) and, unless it is "",
// the serial number (sameSerialNumber); index into found, or -1 with TL_ERROR_NOT_FOUND
// recorded, whose reason names what was found instead.
int chooseUsbPrintInterface(const std::vector<UsbPrintInterface>& found, int vendorId,
                            int productId, const std::string& serialNumber);

// How reasons name the chosen printer.
UsbLabel usbPrintLabel(const UsbPrintInterface& chosen, const std::string& serialNumber);

// ---- Naming a printer ----------------------------------------------------------

// What the system tells about one printer interface. The class driver's
// own device node (USB\VID_x&PID_y\SERIAL, or USB\VID_x&PID_y&MI_nn\...
// for one interface of a composite device such as a printer with a
// scanner) has the class driver's generic names; the printer's own are on
// its USBPRINT\... child, in the description the bus reported, or in its
// IEEE 1284 device id. A composite device's serial number is on its parent.
struct UsbPrintNode {
    std::string path;                    // the interface path
    std::string instanceId;              // of the class driver's node
    std::string parentInstanceId;        // of its parent device, "" if unknown
    std::string childDescription;        // of its USBPRINT child, "" if none
    std::string childManufacturer;
    std::string busReportedDescription;  // DEVPKEY_Device_BusReportedDeviceDesc
    std::string nodeManufacturer;        // SPDRP_MFG of the node
    std::string nodeDescription;         // SPDRP_DEVICEDESC of the node
};

struct UsbPrintNamed : UsbPrintInterface {
    std::string manufacturer;
    std::string product;
};

// The manufacturer and model in an IEEE 1284 device id as the class driver
// returns it (two bytes of length, big-endian, then "MFG:...;MDL:...;"), or
// as the text alone. Keys: MFG or MANUFACTURER, MDL or MODEL.
struct Ieee1284Names {
    std::string manufacturer;
    std::string model;
};
Ieee1284Names parse1284Id(const std::string& reply);

// The ids and serial number from the path (a composite device's serial
// number from its parent's instance id, in the parent's case), the product
// from the child, the bus or else the 1284 id, which ask1284() fetches
// (only when the names before it are missing; "" when it cannot), then the
// node's own names.
template <class Ask1284>
UsbPrintNamed nameUsbPrintInterface(const UsbPrintNode& node, Ask1284 ask1284);
UsbPrintNamed nameUsbPrintInterface(const UsbPrintNode& node, const Ieee1284Names& asked);
bool needs1284Id(const UsbPrintNode& node);

template <class Ask1284>
UsbPrintNamed nameUsbPrintInterface(const UsbPrintNode& node, Ask1284 ask1284) {
    return nameUsbPrintInterface(node,
                                 needs1284Id(node) ? parse1284Id(ask1284()) : Ieee1284Names{});
}

}  // namespace tilloro::driver::usb

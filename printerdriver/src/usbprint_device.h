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

#include "usb_device.h"

namespace tilloro::driver::usb {

// The Windows error numbers the rules tell apart (winerror.h).
constexpr unsigned long kErrorFileNotFound = 2;
constexpr unsigned long kErrorAccessDenied = 5;
constexpr unsigned long kErrorGenFailure = 31;
constexpr unsigned long kErrorSharingViolation = 32;
constexpr unsigned long kErrorBusy = 170;
constexpr unsigned long kErrorOperationAborted = 995;
constexpr unsigned long kErrorIoPending = 997;
constexpr unsigned long kErrorDeviceNotConnected = 1167;

// The class driver's requests (usbprint.h; METHOD_BUFFERED).
constexpr unsigned long kIoctlGetLptStatus = 0x220030;

// An unplugged printer, as the class driver reports it: gone from the bus
// (1167), failing every request (31) or its interface removed (2).
inline bool isUnplugError(unsigned long error) {
    return error == kErrorDeviceNotConnected || error == kErrorGenFailure ||
           error == kErrorFileNotFound;
}

// One open interface handle. Each of its three slots (a write, a read, a
// control request) has its own OVERLAPPED and event, so one transfer per
// slot may be in flight; the device uses each slot from one thread at a
// time, and always ends a transfer (finish) before it starts the next one
// in that slot or lets go of the buffer.
//
//   write / read / control   WriteFile, ReadFile, DeviceIoControl (no input,
//                            output into out): 0 when the transfer completed
//                            at once with *done bytes, kErrorIoPending when
//                            it runs on, else the error.
//   wait(slot, timeoutMs)    waits at most timeoutMs (0: not at all) for the
//                            slot's running transfer: true once it ended.
//   cancel(slot)             CancelIoEx on the slot's transfer.
//   finish(slot, &done)      GetOverlappedResult(..., TRUE): waits for the
//                            transfer to end (after a cancel: for the
//                            cancel to settle), *done the bytes it moved;
//                            0, or its error (kErrorOperationAborted when
//                            cancelled).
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
// the timeout; on a timeout the transfer is cancelled and what it moved
// before counts. A timeout after some bytes went moves on to the rest with
// a fresh timeout; one in which nothing went ends the write with the count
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
// (kIoctlGetLptStatus). An unplug error marks the printer gone: every later
// call fails at once with TL_ERROR_DISCONNECTED.
class UsbPrintDevice final : public UsbDevice {
public:
    static constexpr int kWriteChunk = 65536;
    static constexpr int kReadBlock = 4096;
    // The pause before a transfer that completed with nothing is posted again.
    static constexpr int kEmptyRetryPauseMs = 10;

    UsbPrintDevice(std::unique_ptr<UsbPrintCalls> calls, int timeoutMs, UsbLabel label = {});

    int write(const char* data, int length) override;
    int read(char* buffer, int length) override;
    int readWithin(char* buffer, int length, int timeoutMs) override;
    int portStatus() override;

private:
    struct Outcome {
        unsigned long error = 0;  // 0, or why the transfer failed
        unsigned long done = 0;   // bytes moved, also when cancelled
        bool timedOut = false;
    };
    // Runs one started transfer to its end within timeoutMs.
    Outcome complete(UsbPrintCalls::Slot slot, unsigned long started, unsigned long done,
                     int timeoutMs);
    int failSystem(const std::string& doing, unsigned long error);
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
// has gone, TL_ERROR_IO otherwise. Never throws.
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

}  // namespace tilloro::driver::usb

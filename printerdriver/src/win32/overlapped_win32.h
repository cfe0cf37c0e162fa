// Overlapped transfers on a Windows handle opened with FILE_FLAG_OVERLAPPED,
// bounded in time by the portable rule of overlapped_rule.h: used by the
// USB printer class driver's handles, the serial and the parallel ports.
//
// An OverlappedSlot runs one transfer at a time; a handle that reads and
// writes at once from two threads has one slot for each. The slot owns the
// OVERLAPPED, its event and the buffer the kernel reads from or writes
// into: data is copied in when a transfer starts and out once it has
// ended. A transfer that does not end after its cancel may still be
// touched by the kernel at any time, so the slot then leaves its request
// (OVERLAPPED, event, buffer) to it for good and takes a new one.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "overlapped_rule.h"

namespace tilloro::driver {

class OverlappedSlot {
public:
    OverlappedSlot();
    ~OverlappedSlot();
    OverlappedSlot(const OverlappedSlot&) = delete;
    OverlappedSlot& operator=(const OverlappedSlot&) = delete;

    // False when no event could be made (no transfer then starts).
    bool ready() const { return request_ && request_->ov.hEvent; }

    // Each starts one transfer: 0 when it completed at once with *done
    // bytes, io::kErrorIoPending when it runs on, else its error.
    unsigned long startWrite(HANDLE h, const char* data, DWORD length, DWORD* done);
    unsigned long startRead(HANDLE h, DWORD length, DWORD* done);
    unsigned long startControl(HANDLE h, DWORD code, DWORD outLength, DWORD* done);

    // The steps of io::completeTransfer over the running transfer.
    bool wait(int timeoutMs);
    void cancel(HANDLE h);
    unsigned long finish(HANDLE h, unsigned long* done);
    // Leaves the running transfer's request to the kernel (see above).
    void abandon();

    // Runs a started transfer to its end within timeoutMs (abandoning it
    // when it is unsettled).
    io::TransferOutcome complete(HANDLE h, unsigned long started, DWORD doneAtOnce,
                                 int timeoutMs);

    // The bytes the last read or control request brought (valid after it
    // ended, up to its count).
    const char* data() const { return request_->buffer.data(); }

private:
    struct Request {
        OVERLAPPED ov{};
        std::vector<char> buffer;
    };
    Request& fresh();  // the request, reset for the next transfer

    Request* request_;
};

// One write or read on h through slot, ended within timeoutMs (0: what
// completes at once): the bytes moved (0 when none in time), or -1 with
// the Windows error in *error.
int boundedWrite(HANDLE h, OverlappedSlot& slot, const char* data, int length, int timeoutMs,
                 DWORD* error);
int boundedRead(HANDLE h, OverlappedSlot& slot, char* buffer, int length, int timeoutMs,
                DWORD* error);

// The reason text of a failed transfer's error.
std::string transferErrorText(DWORD error);

}  // namespace tilloro::driver

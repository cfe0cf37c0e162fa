/*
 * Runs one overlapped transfer at a time per slot and turns it into a call that ends within a time
 * limit. A start method copies the data or sizes the buffer and issues the request; complete then
 * hands wait, cancel and finish to io::completeTransfer, and swaps in a new request if the old one
 * is unsettled. boundedWrite and boundedRead chain these steps and reduce the outcome to a byte
 * count or -1.
 */
#include "overlapped_win32.h"

#include <algorithm>
#include <cstring>

#include "last_error.h"

namespace tilloro::driver {
namespace {

// The largest read handed to the kernel at once: a read returns what has
// arrived anyway, so a larger buffer would only be memory.
constexpr int kLargestRead = 65536;

unsigned long started(BOOL ok) {
    if (ok) return 0;
    const DWORD error = GetLastError();
    // Zero means "completed at once" to the callers, so a failed call that left no error code must
    // still yield a nonzero one.
    return error == 0 ? ERROR_GEN_FAILURE : error;
}

}  // namespace

OverlappedSlot::OverlappedSlot() : request_(new Request) {
    request_->ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

OverlappedSlot::~OverlappedSlot() {
    if (request_->ov.hEvent) CloseHandle(request_->ov.hEvent);
    delete request_;
}

OverlappedSlot::Request& OverlappedSlot::fresh() {
    // Clearing the OVERLAPPED would lose the event handle, so it is saved and put back; one event
    // serves transfer after transfer.
    const HANDLE event = request_->ov.hEvent;
    request_->ov = OVERLAPPED{};
    request_->ov.hEvent = event;
    ResetEvent(event);
    return *request_;
}

unsigned long OverlappedSlot::startWrite(HANDLE h, const char* data, DWORD length, DWORD* done) {
    Request& r = fresh();
    // The kernel may read these bytes after this call returns, when the caller's data may already
    // be gone.
    r.buffer.assign(data, data + length);
    return started(WriteFile(h, r.buffer.data(), length, done, &r.ov));
}

unsigned long OverlappedSlot::startRead(HANDLE h, DWORD length, DWORD* done) {
    Request& r = fresh();
    r.buffer.resize(length);
    return started(ReadFile(h, r.buffer.data(), length, done, &r.ov));
}

unsigned long OverlappedSlot::startControl(HANDLE h, DWORD code, DWORD outLength, DWORD* done) {
    Request& r = fresh();
    r.buffer.assign(outLength, '\0');
    return started(DeviceIoControl(h, code, nullptr, 0, r.buffer.data(), outLength, done, &r.ov));
}

bool OverlappedSlot::wait(int timeoutMs) {
    // timeoutMs must not be negative: -1 cast to DWORD is INFINITE.
    return WaitForSingleObject(request_->ov.hEvent, static_cast<DWORD>(timeoutMs)) ==
           WAIT_OBJECT_0;
}

// Naming the OVERLAPPED limits the cancel to this slot's transfer; another slot's on the same
// handle runs on.
void OverlappedSlot::cancel(HANDLE h) { CancelIoEx(h, &request_->ov); }

unsigned long OverlappedSlot::finish(HANDLE h, unsigned long* done) {
    DWORD moved = 0;
    // FALSE means do not wait: a transfer still running gives ERROR_IO_INCOMPLETE here.
    const BOOL ok = GetOverlappedResult(h, &request_->ov, &moved, FALSE);
    *done = moved;
    return ok ? 0 : GetLastError();
}

void OverlappedSlot::abandon() {
    // Deliberately leaked: the kernel may still complete the transfer into
    // this OVERLAPPED and buffer, and signal its event, at any time.
    Request* replacement = new Request;
    replacement->ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // From here the destructor frees only the replacement. If its event could not be made, ready()
    // is false and the bounded calls start nothing more.
    request_ = replacement;
}

io::TransferOutcome OverlappedSlot::complete(HANDLE h, unsigned long started, DWORD doneAtOnce,
                                             int timeoutMs) {
    const io::TransferOutcome outcome = io::completeTransfer(
        started, doneAtOnce, timeoutMs, [&](int ms) { return wait(ms); }, [&] { cancel(h); },
        [&](unsigned long* done) { return finish(h, done); });
    if (outcome.unsettled) abandon();
    return outcome;
}

int boundedWrite(HANDLE h, OverlappedSlot& slot, const char* data, int length, int timeoutMs,
                 DWORD* error) {
    DWORD done = 0;
    const unsigned long start = slot.ready()
                                    ? slot.startWrite(h, data, static_cast<DWORD>(length), &done)
                                    : ERROR_NOT_ENOUGH_MEMORY;
    const io::TransferOutcome o = slot.complete(h, start, done, timeoutMs);
    *error = o.error;
    if (o.error != 0) return -1;
    return static_cast<int>(std::min<unsigned long>(o.done, static_cast<unsigned long>(length)));
}

int boundedRead(HANDLE h, OverlappedSlot& slot, char* buffer, int length, int timeoutMs,
                DWORD* error) {
    // A length of 100000 asks for 65536, so callers must expect fewer bytes than they have room
    // for.
    const int asked = std::min(length, kLargestRead);
    DWORD done = 0;
    const unsigned long start =
        slot.ready() ? slot.startRead(h, static_cast<DWORD>(asked), &done) : ERROR_NOT_ENOUGH_MEMORY;
    const io::TransferOutcome o = slot.complete(h, start, done, timeoutMs);
    *error = o.error;
    if (o.error != 0) return -1;
    const int got = static_cast<int>(std::min<unsigned long>(o.done, static_cast<unsigned long>(asked)));
    std::memcpy(buffer, slot.data(), static_cast<size_t>(got));
    return got;
}

std::string transferErrorText(DWORD error) {
    if (error == io::kErrorIoIncomplete)
        return "a transfer did not end within " + std::to_string(io::kCancelSettleMs) +
               " ms of being cancelled";
    return systemErrorText(static_cast<int>(error));
}

}  // namespace tilloro::driver

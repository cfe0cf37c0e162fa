// The parallel back end on Windows: "LPTn" or any device or pipe name that
// CreateFile opens (a printer share, "\\.\pipe\name", ...). The I/O is
// overlapped, so that every wait is bounded by the I/O timeout whatever
// the device behind the handle supports.
#include <windows.h>

#include <memory>
#include <new>
#include <string>

#include "backends.h"
#include "deadline.h"
#include "last_error.h"
#include "text_win32.h"
#include "win32_names.h"

namespace tilloro::driver {
namespace {

constexpr int kWriteChunk = 4096;

class ParallelPort final : public Port {
public:
    ParallelPort(HANDLE h, bool readable, int timeoutMs, std::string name,
                 std::unique_ptr<PortClaim> claim)
        : handle_(h),
          readable_(readable),
          timeoutMs_(timeoutMs),
          name_(std::move(name)),
          claim_(std::move(claim)) {}
    ParallelPort(const ParallelPort&) = delete;
    ParallelPort& operator=(const ParallelPort&) = delete;

    ~ParallelPort() override { CloseHandle(handle_); }

    // In pieces of kWriteChunk bytes: a transfer given up after the timeout
    // may not say how much of it went (a pipe under Wine reports none), so
    // the count stays exact up to the piece that stalled.
    int write(const char* data, int length) override {
        int sent = 0;
        while (sent < length) {
            const char* from = data + sent;
            const int piece = length - sent < kWriteChunk ? length - sent : kWriteChunk;
            const DWORD count = static_cast<DWORD>(piece);
            int n = transfer(timeoutMs_, [&](OVERLAPPED* ov, DWORD* done) {
                return WriteFile(handle_, from, count, done, ov);
            });
            if (n < 0) {
                failed("writing to");
                break;
            }
            if (n == 0) {  // nothing went within the timeout
                setLastError(TL_ERROR_TIMED_OUT,
                             "the printer took no data for " + std::to_string(timeoutMs_) +
                                 " ms: is it out of paper, open or offline? (tilloro status lpt:" +
                                 name_ + ")");
                break;
            }
            sent += n;
        }
        return sent > 0 ? sent : -1;
    }

    int read(char* buffer, int length) override { return readWithin(buffer, length, timeoutMs_); }

    int readWithin(char* buffer, int length, int timeoutMs) override {
        if (!readable_) {
            setLastError(TL_ERROR_NOT_SUPPORTED, "parallel port " + name_ +
                                                     " is open for writing only: nothing can be "
                                                     "read from it");
            return -1;
        }
        const int n = transfer(timeoutMs, [&](OVERLAPPED* ov, DWORD* done) {
            return ReadFile(handle_, buffer, static_cast<DWORD>(length), done, ov);
        });
        if (n < 0) failed("reading from");
        return n;
    }

private:
    // The reason for a transfer that failed; GetLastError is still its error.
    void failed(const char* doing) {
        const int error = static_cast<int>(GetLastError());
        setLastError(codeForSystemError(error), std::string(doing) + " parallel port " + name_ +
                                                    " failed: " + systemErrorText(error));
    }

    // One overlapped transfer, started by start(overlapped, &done) and given
    // up after timeoutMs (0: whatever completes at once). Returns the bytes
    // moved (0 if none in time), or -1 on failure with GetLastError set.
    // Each transfer has its own event, so a read and a write may run in two
    // threads at once.
    template <class Start>
    int transfer(int timeoutMs, Start start) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event) return -1;
        OVERLAPPED ov{};
        ov.hEvent = event;
        DWORD done = 0;
        int result = 0;
        if (start(&ov, &done)) {
            result = static_cast<int>(done);  // completed at once
        } else if (GetLastError() != ERROR_IO_PENDING) {
            result = -1;
        } else {
            // CancelIo cancels this thread's transfers only: this one.
            if (WaitForSingleObject(event, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0)
                CancelIo(handle_);
            // Waits for a cancel to settle; a cancelled transfer keeps the
            // bytes it moved before.
            if (GetOverlappedResult(handle_, &ov, &done, TRUE) ||
                GetLastError() == ERROR_OPERATION_ABORTED)
                result = static_cast<int>(done);
            else
                result = -1;
        }
        const DWORD error = GetLastError();
        CloseHandle(event);
        SetLastError(error);
        return result;
    }

    const HANDLE handle_;
    const bool readable_;
    const int timeoutMs_;
    const std::string name_;  // as given, in UTF-8
    const std::unique_ptr<PortClaim> claim_;  // released after the handle is closed
};

// The name as the reasons give it, in UTF-8.
std::string utf8Name(const char* device) { return device; }
std::string utf8Name(const wchar_t* device) { return utf8FromWide(device); }

template <class Char, class OpenFn>
PortPtr openWith(const Char* device, int timeoutMs, OpenFn createFile) {
    const std::string shown = utf8Name(device);
    const std::string what = "parallel port " + shown;
    if (timeoutMs < 0) {
        setLastError(TL_ERROR_BAD_ARGUMENT, what + ": a negative timeout");
        return nullptr;
    }
    const auto name = deviceName(device, "LPT");
    auto claim = std::make_unique<PortClaim>(name);
    if (!claim->held()) {
        setLastError(TL_ERROR_BUSY, what + " is open already in this program");
        return nullptr;
    }
    // No sharing: a port that is open elsewhere fails too.
    bool readable = true;
    HANDLE h = createFile(name.c_str(), GENERIC_READ | GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        readable = false;
        h = createFile(name.c_str(), GENERIC_WRITE);
    }
    if (h == INVALID_HANDLE_VALUE) {
        const int error = static_cast<int>(GetLastError());
        const int code = codeForSystemError(error);
        if (code == TL_ERROR_NOT_FOUND)
            setLastError(code, "no such " + what +
                                   ": is the printer plugged in and switched on? (tilloro list "
                                   "shows the ports)");
        else if (code == TL_ERROR_BUSY || error == ERROR_PIPE_BUSY)
            setLastError(TL_ERROR_BUSY, what + " is in use by another program");
        else
            setLastError(code, "cannot open " + what + ": " + systemErrorText(error));
        return nullptr;
    }
    // A printer is a character device or a pipe, never a file on disk.
    PortPtr port;
    if (GetFileType(h) == FILE_TYPE_DISK) {
        setLastError(TL_ERROR_BAD_ARGUMENT, what + " is a file on disk, not a printer");
    } else {
        port.reset(new (std::nothrow) ParallelPort(
            h, readable, timeoutMs > 0 ? timeoutMs : kDefaultIoTimeoutMs, shown, std::move(claim)));
        if (!port) setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory opening " + what);
    }
    if (!port) CloseHandle(h);
    return port;
}

}  // namespace

PortPtr openParallel(const char* device, int timeoutMs) {
    return openWith(device, timeoutMs, [](const char* name, DWORD access) {
        return CreateFileA(name, access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    });
}

PortPtr openParallel(const wchar_t* device) {
    return openWith(device, 0, [](const wchar_t* name, DWORD access) {
        return CreateFileW(name, access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    });
}

}  // namespace tilloro::driver

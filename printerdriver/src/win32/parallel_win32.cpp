// The parallel back end on Windows: "LPTn" or any device or pipe name that
// CreateFile opens (a printer share, "\\.\pipe\name", ...). The I/O is
// overlapped, so that every wait is bounded by the I/O timeout whatever
// the device behind the handle supports.
#include <windows.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "backends.h"
#include "deadline.h"
#include "device_list.h"
#include "last_error.h"
#include "overlapped_win32.h"
#include "printer_description.h"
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
        std::lock_guard<std::mutex> lock(writeMutex_);
        int sent = 0;
        while (sent < length) {
            const int piece = length - sent < kWriteChunk ? length - sent : kWriteChunk;
            DWORD error = 0;
            const int n = boundedWrite(handle_, writeSlot_, data + sent, piece, timeoutMs_, &error);
            if (n < 0) {
                failed("writing to", error);
                break;
            }
            if (n == 0) {  // nothing went within the timeout
                setLastError(TL_ERROR_TIMED_OUT,
                             address::tookNoDataReason("the printer", timeoutMs_,
                                                       parallelAddress(name_)));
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
        std::lock_guard<std::mutex> lock(readMutex_);
        DWORD error = 0;
        const int n = boundedRead(handle_, readSlot_, buffer, length, timeoutMs, &error);
        if (n < 0) failed("reading from", error);
        return n;
    }

private:
    // The reason for a transfer that failed with error.
    void failed(const char* doing, DWORD error) {
        setLastError(codeForSystemError(static_cast<int>(error)),
                     std::string(doing) + " parallel port " + name_ +
                         " failed: " + transferErrorText(error));
    }

    const HANDLE handle_;
    const bool readable_;
    const int timeoutMs_;
    const std::string name_;  // as given, in UTF-8
    const std::unique_ptr<PortClaim> claim_;  // released after the handle is closed
    // A read and a write may run at once, in two threads; two writes (or
    // two reads) take turns for their slot.
    std::mutex writeMutex_;
    std::mutex readMutex_;
    OverlappedSlot writeSlot_;
    OverlappedSlot readSlot_;
};

// The name as the reasons give it, in UTF-8.
std::string utf8Name(const char* device) { return device; }
std::string utf8Name(const wchar_t* device) { return win32::utf8FromWide(device); }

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

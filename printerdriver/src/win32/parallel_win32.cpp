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
#include "win32_names.h"

namespace tilloro::driver {
namespace {

constexpr int kWriteChunk = 4096;

class ParallelPort final : public Port {
public:
    ParallelPort(HANDLE h, bool readable, std::unique_ptr<PortClaim> claim)
        : handle_(h), readable_(readable), claim_(std::move(claim)) {}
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
            int n = transfer([&](OVERLAPPED* ov, DWORD* done) {
                return WriteFile(handle_, from, count, done, ov);
            });
            if (n <= 0) break;  // failed, or nothing went within the timeout
            sent += n;
        }
        return sent > 0 ? sent : -1;
    }

    int read(char* buffer, int length) override {
        if (!readable_) return -1;
        return transfer([&](OVERLAPPED* ov, DWORD* done) {
            return ReadFile(handle_, buffer, static_cast<DWORD>(length), done, ov);
        });
    }

private:
    // One overlapped transfer, started by start(overlapped, &done) and given
    // up after the I/O timeout. Returns the bytes moved (0 if none in time),
    // or -1 on failure. Each transfer has its own event, so a read and a
    // write may run in two threads at once.
    template <class Start>
    int transfer(Start start) {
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
            if (WaitForSingleObject(event, static_cast<DWORD>(kDefaultIoTimeoutMs)) != WAIT_OBJECT_0)
                CancelIo(handle_);
            // Waits for a cancel to settle; a cancelled transfer keeps the
            // bytes it moved before.
            if (GetOverlappedResult(handle_, &ov, &done, TRUE) ||
                GetLastError() == ERROR_OPERATION_ABORTED)
                result = static_cast<int>(done);
            else
                result = -1;
        }
        CloseHandle(event);
        return result;
    }

    const HANDLE handle_;
    const bool readable_;
    const std::unique_ptr<PortClaim> claim_;  // released after the handle is closed
};

template <class Char, class OpenFn>
PortPtr openWith(const Char* device, OpenFn createFile) {
    const auto name = deviceName(device, "LPT");
    auto claim = std::make_unique<PortClaim>(name);
    if (!claim->held()) return nullptr;  // open in this process already
    // No sharing: a port that is open elsewhere fails too.
    bool readable = true;
    HANDLE h = createFile(name.c_str(), GENERIC_READ | GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        readable = false;
        h = createFile(name.c_str(), GENERIC_WRITE);
    }
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // A printer is a character device or a pipe, never a file on disk.
    PortPtr port;
    if (GetFileType(h) != FILE_TYPE_DISK) port.reset(new (std::nothrow) ParallelPort(h, readable, std::move(claim)));
    if (!port) CloseHandle(h);
    return port;
}

}  // namespace

PortPtr openParallel(const char* device) {
    return openWith(device, [](const char* name, DWORD access) {
        return CreateFileA(name, access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    });
}

PortPtr openParallel(const wchar_t* device) {
    return openWith(device, [](const wchar_t* name, DWORD access) {
        return CreateFileW(name, access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    });
}

}  // namespace tilloro::driver

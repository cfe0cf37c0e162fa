// The serial back end on Windows: "COMn" (or a full device name) in
// binary mode, 8 data bits, no parity, 1 stop bit, no flow control, with
// the waiting bounded by the port's own timeouts (SetCommTimeouts).
#include <windows.h>

#include <memory>
#include <new>
#include <string>

#include "backends.h"
#include "deadline.h"
#include "win32_names.h"

namespace tilloro::driver {
namespace {

bool configureLine(HANDLE h, int baudRate) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return false;
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb)) return false;  // e.g. a rate the port lacks
    DCB applied{};
    applied.DCBlength = sizeof applied;
    return GetCommState(h, &applied) && applied.BaudRate == dcb.BaudRate;
}

// Reads return as soon as any byte is there, or after the timeout with
// none. A write may take the timeout plus the time the bytes need on the
// line (ten bit times each), with a margin.
bool configureTimeouts(HANDLE h, int baudRate) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = kDefaultIoTimeoutMs;
    t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(20000 / baudRate + 1);
    t.WriteTotalTimeoutConstant = kDefaultIoTimeoutMs;
    return SetCommTimeouts(h, &t) != 0;
}

class SerialPort final : public Port {
public:
    // chunkBytes: about a second of line time, so that each WriteFile (and
    // so a line that stops taking bytes) is bounded by a few seconds.
    SerialPort(HANDLE h, int chunkBytes, std::unique_ptr<PortClaim> claim)
        : handle_(h), chunkBytes_(chunkBytes), claim_(std::move(claim)) {}
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Give the line a bounded time to send what is queued, then drop the
    // rest rather than block in CloseHandle.
    ~SerialPort() override {
        Deadline deadline(kDefaultIoTimeoutMs);
        for (;;) {
            COMSTAT status{};
            DWORD errors = 0;
            if (!ClearCommError(handle_, &errors, &status) || status.cbOutQue == 0) break;
            if (deadline.expired()) {
                PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
                break;
            }
            Sleep(10);
        }
        CloseHandle(handle_);
    }

    int write(const char* data, int length) override {
        int sent = 0;
        while (sent < length) {
            const int chunk = length - sent < chunkBytes_ ? length - sent : chunkBytes_;
            DWORD written = 0;
            BOOL ok = WriteFile(handle_, data + sent, static_cast<DWORD>(chunk), &written, nullptr);
            sent += static_cast<int>(written);
            if (!ok || written == 0) break;  // failed, or nothing went within the timeout
        }
        return sent > 0 ? sent : -1;
    }

    // With nothing queued, wait (bounded by the read timeout) for one byte;
    // then take whatever else has arrived. Asking for exactly what is there
    // makes each ReadFile return at once, on every implementation of the
    // port timeouts.
    int read(char* buffer, int length) override {
        DWORD got = 0;
        if (queuedInput() == 0) {
            if (!ReadFile(handle_, buffer, 1, &got, nullptr)) return -1;
            if (got == 0) return 0;  // nothing within the timeout
        }
        DWORD more = queuedInput();
        if (more > static_cast<DWORD>(length) - got) more = static_cast<DWORD>(length) - got;
        if (more > 0) {
            DWORD n = 0;
            if (!ReadFile(handle_, buffer + got, more, &n, nullptr) && got == 0) return -1;
            got += n;
        }
        return static_cast<int>(got);
    }

private:
    DWORD queuedInput() {
        COMSTAT status{};
        DWORD errors = 0;
        return ClearCommError(handle_, &errors, &status) ? status.cbInQue : 0;
    }

    const HANDLE handle_;
    const int chunkBytes_;
    const std::unique_ptr<PortClaim> claim_;  // released after the handle is closed
};

}  // namespace

PortPtr openSerial(const char* device, int baudRate) {
    if (baudRate <= 0) return nullptr;
    const std::string name = deviceName(device, "COM");
    auto claim = std::make_unique<PortClaim>(name);
    if (!claim->held()) return nullptr;  // open in this process already
    // No sharing: a port that is open elsewhere fails too.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    PortPtr port;
    if (configureLine(h, baudRate) && configureTimeouts(h, baudRate))
        port.reset(new (std::nothrow) SerialPort(h, baudRate / 10 > 64 ? baudRate / 10 : 64, std::move(claim)));
    if (!port) CloseHandle(h);
    return port;
}

}  // namespace tilloro::driver

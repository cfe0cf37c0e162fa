// The serial back end on Windows: "COMn", any other port name the system
// lists ("CNCA0"), or a full device name, in binary mode with the line
// settings asked for (8 data bits, no parity, 1 stop bit and no flow
// control unless told otherwise). The port is opened for overlapped I/O:
// without it Windows serialises every transfer on the handle, and a read
// waiting for its timeout would hold up a write from another thread. Each
// transfer is bounded by its own wait and cancel (overlapped_win32.h), and
// by the port's own timeouts (SetCommTimeouts) as well.
#include <windows.h>

#include <climits>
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
#include "win32_names.h"

namespace tilloro::driver {
namespace {

// The settings as DCB fields, or false with the reason recorded.
bool dcbFor(const SerialSettings& s, const std::string& what, DCB& dcb) {
    auto refuse = [&](const std::string& text) {
        setLastError(TL_ERROR_BAD_ARGUMENT, what + ": " + text);
        return false;
    };
    if (s.baudRate <= 0) return refuse("no such baud rate " + std::to_string(s.baudRate));
    dcb.BaudRate = static_cast<DWORD>(s.baudRate);
    if (s.dataBits != 0 && s.dataBits != 7 && s.dataBits != 8)
        return refuse(std::to_string(s.dataBits) + " data bits asked for (7 or 8 are possible)");
    dcb.ByteSize = static_cast<BYTE>(s.dataBits == 7 ? 7 : 8);
    switch (s.parity) {
    case 0:
    case 'N': dcb.Parity = NOPARITY; break;
    case 'E': dcb.Parity = EVENPARITY; break;
    case 'O': dcb.Parity = ODDPARITY; break;
    default: return refuse("unknown parity (none, even or odd)");
    }
    dcb.fParity = dcb.Parity != NOPARITY;
    if (s.stopBits != 0 && s.stopBits != 1 && s.stopBits != 2)
        return refuse(std::to_string(s.stopBits) + " stop bits asked for (1 or 2 are possible)");
    dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    switch (s.flowControl) {
    case 0:
    case 'N': break;
    case 'R':
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    case 'D':
        dcb.fOutxDsrFlow = TRUE;
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        break;
    case 'X':
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.XonLim = 256;
        dcb.XoffLim = 256;
        break;
    default: return refuse("unknown flow control (none, rtscts, dtrdsr or xonxoff)");
    }
    if (s.timeoutMs < 0) return refuse("a negative timeout");
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    return true;
}

bool configureLine(HANDLE h, const SerialSettings& settings, const std::string& what) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        const DWORD error = GetLastError();
        setLastError(TL_ERROR_BAD_ARGUMENT, what + " is not a serial port (" +
                                                systemErrorText(static_cast<int>(error)) + ")");
        return false;
    }
    if (!dcbFor(settings, what, dcb)) return false;
    if (!SetCommState(h, &dcb)) {  // e.g. a rate the port lacks
        const DWORD error = GetLastError();
        setLastError(TL_ERROR_NOT_SUPPORTED, what + " refused the line settings: " +
                                                 systemErrorText(static_cast<int>(error)));
        return false;
    }
    DCB applied{};
    applied.DCBlength = sizeof applied;
    if (!GetCommState(h, &applied) || applied.BaudRate != dcb.BaudRate ||
        applied.ByteSize != dcb.ByteSize || applied.Parity != dcb.Parity ||
        applied.StopBits != dcb.StopBits) {
        setLastError(TL_ERROR_NOT_SUPPORTED, what + " does not take the baud rate, data bits, "
                                                    "parity or stop bits asked for");
        return false;
    }
    return true;
}

// Reads return as soon as any byte is there, or after readTimeoutMs with
// none (0: at once). A write may take the I/O timeout plus the time the
// bytes need on the line (ten bit times each), with a margin.
bool setTimeouts(HANDLE h, int baudRate, int readTimeoutMs, int writeTimeoutMs) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = readTimeoutMs > 0 ? MAXDWORD : 0;
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(readTimeoutMs > 0 ? readTimeoutMs : 0);
    t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(20000 / baudRate + 1);
    t.WriteTotalTimeoutConstant = static_cast<DWORD>(writeTimeoutMs);
    return SetCommTimeouts(h, &t) != 0;
}

class SerialPort final : public Port {
public:
    // chunkBytes: about a second of line time, so that each WriteFile (and
    // so a line that stops taking bytes) is bounded by a few seconds.
    SerialPort(HANDLE h, int baudRate, int timeoutMs, std::string what, std::string address,
               std::unique_ptr<PortClaim> claim)
        : handle_(h),
          baudRate_(baudRate),
          chunkBytes_(baudRate / 10 > 64 ? baudRate / 10 : 64),
          timeoutMs_(timeoutMs),
          readTimeoutMs_(timeoutMs),
          what_(std::move(what)),
          address_(std::move(address)),
          claim_(std::move(claim)) {}
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Give the line a bounded time to send what is queued, then drop the
    // rest rather than block in CloseHandle.
    ~SerialPort() override {
        Deadline deadline(timeoutMs_);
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
        std::lock_guard<std::mutex> lock(writeMutex_);
        int sent = 0;
        while (sent < length) {
            const int chunk = length - sent < chunkBytes_ ? length - sent : chunkBytes_;
            DWORD error = 0;
            const int written =
                boundedWrite(handle_, writeSlot_, data + sent, chunk, writeBoundMs(chunk), &error);
            if (written < 0) {
                failed("writing to", error);
                break;
            }
            sent += written;
            if (written < chunk) {  // the line stopped taking bytes
                setLastError(TL_ERROR_TIMED_OUT,
                             address::tookNoDataReason("the printer", timeoutMs_, address_));
                break;
            }
        }
        return sent > 0 ? sent : -1;
    }

    int read(char* buffer, int length) override { return readWithin(buffer, length, timeoutMs_); }

    // With nothing queued, wait (bounded by timeoutMs) for one byte; then
    // take whatever else has arrived. Asking for exactly what is there
    // makes each ReadFile return at once, on every implementation of the
    // port timeouts. The port's read timeout is changed only when a read
    // asks for another one than the last; reads take turns for it.
    int readWithin(char* buffer, int length, int timeoutMs) override {
        std::lock_guard<std::mutex> lock(readMutex_);
        int got = 0;
        DWORD error = 0;
        if (queuedInput() == 0) {
            if (timeoutMs == 0) return 0;
            if (timeoutMs != readTimeoutMs_) {
                if (!setTimeouts(handle_, baudRate_, timeoutMs, timeoutMs_))
                    return failed("reading from", GetLastError());
                readTimeoutMs_ = timeoutMs;
            }
            got = boundedRead(handle_, readSlot_, buffer, 1, timeoutMs, &error);
            if (got < 0) return failed("reading from", error);
            if (got == 0) return 0;  // nothing within the timeout
        }
        DWORD more = queuedInput();
        if (more > static_cast<DWORD>(length - got)) more = static_cast<DWORD>(length - got);
        if (more > 0) {
            // What is queued: the read completes at once.
            const int n = boundedRead(handle_, readSlot_, buffer + got, static_cast<int>(more),
                                      timeoutMs_, &error);
            if (n < 0 && got == 0) return failed("reading from", error);
            if (n > 0) got += n;
        }
        return got;
    }

private:
    int failed(const char* doing, DWORD error) {
        setLastError(codeForSystemError(static_cast<int>(error)),
                     std::string(doing) + " " + what_ + " failed: " + transferErrorText(error));
        return -1;
    }

    // The wait for one chunk: what the port's own write timeout allows it
    // (setTimeouts), and a margin. A stalled chunk is ended by the port's
    // timeout, which completes the write with the count of what the port
    // took; our cancel is the second bound, for a driver whose timeout
    // never fires, since a cancelled write's count is not documented (it
    // may be 0 though bytes went).
    int writeBoundMs(int chunk) const {
        const long long ms = timeoutMs_ + static_cast<long long>(chunk) * (20000 / baudRate_ + 1) +
                             kWriteMarginMs;
        return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
    }

    static constexpr int kWriteMarginMs = 1000;

    DWORD queuedInput() {
        COMSTAT status{};
        DWORD errors = 0;
        return ClearCommError(handle_, &errors, &status) ? status.cbInQue : 0;
    }

    const HANDLE handle_;
    const int baudRate_;
    const int chunkBytes_;
    const int timeoutMs_;
    std::mutex readMutex_;
    int readTimeoutMs_;  // the read timeout the port has now (under readMutex_)
    const std::string what_;
    const std::string address_;  // the address that "tilloro status" takes for the port
    const std::unique_ptr<PortClaim> claim_;  // released after the handle is closed
    std::mutex writeMutex_;  // two writes take turns for the write slot
    OverlappedSlot writeSlot_;
    OverlappedSlot readSlot_;  // under readMutex_
};

}  // namespace

PortPtr openSerial(const char* device, const SerialSettings& settings) {
    const std::string what = "serial port " + std::string(device);
    {
        DCB check{};  // the settings are checked before the port is touched
        if (!dcbFor(settings, what, check)) return nullptr;
    }
    const std::string name = portDeviceName(device);
    auto claim = std::make_unique<PortClaim>(name);
    if (!claim->held()) {
        setLastError(TL_ERROR_BUSY, what + " is open already in this program");
        return nullptr;
    }
    // No sharing: a port that is open elsewhere fails too.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const int error = static_cast<int>(GetLastError());
        const int code = codeForSystemError(error);
        if (code == TL_ERROR_NOT_FOUND)
            setLastError(code, "no such " + what + ": is the adapter plugged in? (tilloro list shows the ports)");
        else if (code == TL_ERROR_PERMISSION_DENIED || code == TL_ERROR_BUSY)
            // A COM port open in another program is refused as "access denied".
            setLastError(TL_ERROR_BUSY, what + " is in use by another program");
        else
            setLastError(code, "cannot open " + what + ": " + systemErrorText(error));
        return nullptr;
    }
    const int timeoutMs = settings.timeoutMs > 0 ? settings.timeoutMs : kDefaultIoTimeoutMs;
    PortPtr port;
    if (configureLine(h, settings, what)) {
        if (!setTimeouts(h, settings.baudRate, timeoutMs, timeoutMs)) {
            const int error = static_cast<int>(GetLastError());
            setLastError(TL_ERROR_NOT_SUPPORTED,
                         what + " refused its timeouts: " + systemErrorText(error));
        } else {
            port.reset(new (std::nothrow)
                           SerialPort(h, settings.baudRate, timeoutMs, what,
                                      serialAddress(device, settings.baudRate), std::move(claim)));
            if (!port) setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory opening " + what);
        }
    }
    if (!port) CloseHandle(h);
    return port;
}

}  // namespace tilloro::driver

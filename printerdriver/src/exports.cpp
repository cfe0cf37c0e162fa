// The exported entries: the twenty of TilloroDriver.h and the optional ones
// of TilloroDriverOptional.h. They check arguments and handles once, here,
// and hand the work to the transport back ends. Nothing is thrown across
// this interface: any exception becomes a failure result. Every entry
// clears the calling thread's last error first (last_error.h), so
// "GetLastErrorInfo" always describes the call just made.
#define TILLORO_DRIVER_DECLARE_ENTRIES
#include "TilloroDriver.h"
#include "TilloroDriverOptional.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "backends.h"
#include "driver_log.h"
#include "handle_table.h"
#include "last_error.h"
#include "utf8.h"
#include "process_exit.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace tilloro::driver;

namespace {

const char* transportName(Transport transport) {
    switch (transport) {
    case Transport::Network: return "network";
    case Transport::Usb: return "USB";
    case Transport::Parallel: return "parallel";
    case Transport::Serial: return "serial";
    case Transport::Queue: return "print queue";
    }
    return "";
}

// Opens through open(), which returns the port or null with the reason
// recorded; what() names the port for the log and for a reason the back
// end did not give.
template <class OpenFn, class WhatFn>
int openPort(Transport transport, WhatFn what, OpenFn open) noexcept {
    clearLastError();
    Stopwatch timer;
    try {
        PortPtr port = open();
        if (!port) {
            setLastErrorIfUnset(TL_ERROR_IO, "cannot open " + what());
            if (failureLogEnabled())
                logFailure("open %s failed: %s (%.1f ms)", what().c_str(), lastErrorMessage(),
                           timer.elapsedMs());
            return -1;
        }
        const int handle = addPort(transport, port);
        if (logEnabled())
            logLine("opened %s as handle %d (%.1f ms)", what().c_str(), handle, timer.elapsedMs());
        return handle;
    } catch (const std::bad_alloc&) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory opening a port");
    } catch (...) {
        setLastError(TL_ERROR_IO, "unexpected failure opening a port");
    }
    return -1;
}

void unknownHandle(Transport transport, int handle) {
    setLastError(TL_ERROR_BAD_ARGUMENT, "no open " + std::string(transportName(transport)) +
                                            " handle " + std::to_string(handle) +
                                            " (closed, never opened, or of another transport)");
}

int writePort(Transport transport, int handle, const char* data, int length) noexcept {
    clearLastError();
    try {
        PortPtr port = findPort(transport, handle);
        if (!port) {
            unknownHandle(transport, handle);
            return -1;
        }
        if (!data || length < 0) {
            setLastError(TL_ERROR_BAD_ARGUMENT, data ? "negative length" : "the data is NULL");
            return -1;
        }
        if (length == 0) return 0;
        return port->write(data, length);
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory while writing");
        return -1;
    }
}

int readPort(Transport transport, int handle, char* buffer, int length, int timeoutMs) noexcept {
    clearLastError();
    try {
        PortPtr port = findPort(transport, handle);
        if (!port) {
            unknownHandle(transport, handle);
            return -1;
        }
        if (!buffer || length < 0) {
            setLastError(TL_ERROR_BAD_ARGUMENT, buffer ? "negative size" : "the buffer is NULL");
            return -1;
        }
        if (length == 0) return 0;
        return timeoutMs < 0 ? port->read(buffer, length) : port->readWithin(buffer, length, timeoutMs);
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory while reading");
        return -1;
    }
}

int readPort(Transport transport, int handle, char* buffer, int length) noexcept {
    return readPort(transport, handle, buffer, length, -1);
}

// The outcome of this thread's last close entry, for "CloseResult". Plain
// data, as the last error is (last_error.cpp).
struct CloseRecord {
    Transport transport;
    int handle;
    int result;
};
thread_local CloseRecord lastClose = {Transport::Network, -1, 0};

// Ends what the port has begun (finish: a network job's graceful end, a
// queue's job) and lets the port go; the port closes as its last user
// lets go, which cuts short a call still waiting on it in another thread.
// Returns the outcome: 0, or -1 with the reason recorded; 1 for a handle
// that was not open, which is not recorded as closed.
int closePort(Transport transport, int handle) noexcept {
    clearLastError();
    try {
        Stopwatch timer;
        PortPtr port = removePort(transport, handle);
        if (!port) return 1;
        const int result = port->finish() == 0 ? 0 : -1;
        lastClose = CloseRecord{transport, handle, result};
        port.reset();
        if (logEnabled() && result == 0)
            logLine("closed %s handle %d (%.1f ms)", transportName(transport), handle,
                    timer.elapsedMs());
        else if (logEnabled())
            logLine("closed %s handle %d: %s (%.1f ms)", transportName(transport), handle,
                    lastErrorMessage(), timer.elapsedMs());
        return result;
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory closing a port");
        lastClose = CloseRecord{transport, handle, -1};
        return -1;
    }
}

// The transport of an optional entry's transport number; false (with the
// reason recorded) for an unknown one.
bool transportOf(int number, Transport& kind) noexcept {
    switch (number) {
    case TILLORO_DRIVER_TRANSPORT_NETWORK: kind = Transport::Network; return true;
    case TILLORO_DRIVER_TRANSPORT_USB: kind = Transport::Usb; return true;
    case TILLORO_DRIVER_TRANSPORT_PARALLEL: kind = Transport::Parallel; return true;
    case TILLORO_DRIVER_TRANSPORT_SERIAL: kind = Transport::Serial; return true;
    case TILLORO_DRIVER_TRANSPORT_QUEUE: kind = Transport::Queue; return true;
    default:
        setLastError(TL_ERROR_BAD_ARGUMENT, "unknown transport " + std::to_string(number));
        return false;
    }
}

// Ends a print job, by end(port) (0, or -1 with the reason recorded), and
// closes its handle either way; logged as "<verb> print queue handle N".
template <class EndFn>
int endQueueJob(int handle, const char* verb, const char* done, EndFn end) noexcept {
    clearLastError();
    try {
        PortPtr port = removePort(Transport::Queue, handle);
        if (!port) {
            unknownHandle(Transport::Queue, handle);
            return -1;
        }
        Stopwatch timer;
        const int result = end(*port);
        if (result == 0 && logEnabled())
            logLine("%s print queue handle %d: %s (%.1f ms)", verb, handle, done,
                    timer.elapsedMs());
        else if (result != 0 && failureLogEnabled())
            logFailure("%s print queue handle %d: %s (%.1f ms)", verb, handle, lastErrorMessage(),
                       timer.elapsedMs());
        return result == 0 ? 0 : -1;
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory ending a print job");
        return -1;
    }
}

}  // namespace

// The sink stays TilloroEx's until it is taken back; lines are delivered on
// the thread that logs them.
namespace {
std::atomic<TilloroDriverLogSink> logSink{nullptr};

void toLogSink(int level, const char* line, void*) {
    if (TilloroDriverLogSink sink = logSink.load(std::memory_order_acquire)) sink(level, line);
}
}  // namespace

extern "C" {

int TILLORO_DRIVER_CALL InitNetSev(void) {
    try {
        startNetworkService();
    } catch (...) {
    }
    return 0;
}

int TILLORO_DRIVER_CALL ConnectNetPortByIp(const char* ip, unsigned int port, int timeout) {
    if (!ip || port > 65535) {
        clearLastError();
        setLastError(TL_ERROR_BAD_ARGUMENT, ip ? "TCP port " + std::to_string(port) + " is above 65535"
                                               : "the IP address is NULL");
        return -1;
    }
    return openPort(
        Transport::Network,
        [&] { return "network printer " + std::string(ip) + " port " + std::to_string(port); },
        [&] { return openNetwork(ip, port, timeout); });
}

int TILLORO_DRIVER_CALL WriteToNetPort(int handle, const char* bytes, int count) {
    return writePort(Transport::Network, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadFromNetPort(int handle, char* buffer, int size) {
    return readPort(Transport::Network, handle, buffer, size);
}

void TILLORO_DRIVER_CALL CloseNetPor(int handle) { closePort(Transport::Network, handle); }

void TILLORO_DRIVER_CALL CloseNetServ(void) {
    try {
        stopNetworkService();
    } catch (...) {
    }
}

int TILLORO_DRIVER_CALL OpenUsbByVidPid(int vendorId, int productId) {
    return OpenUsbEx(vendorId, productId, nullptr, 0);
}

int TILLORO_DRIVER_CALL OpenUsb(void) {
    return openPort(
        Transport::Usb, [] { return std::string("the first USB printer"); },
        [] { return openUsb(UsbChoice{}); });
}

int TILLORO_DRIVER_CALL WriteUsb(int handle, const char* bytes, int count) {
    return writePort(Transport::Usb, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadUsb(int handle, char* buffer, int size) {
    return readPort(Transport::Usb, handle, buffer, size);
}

void TILLORO_DRIVER_CALL CloseUsb(int handle) { closePort(Transport::Usb, handle); }

int TILLORO_DRIVER_CALL OpenLptW(const wchar_t* port) {
    clearLastError();
    if (!port) {
        setLastError(TL_ERROR_BAD_ARGUMENT, "the port name is NULL");
        return -1;
    }
    return openPort(
        Transport::Parallel, [] { return std::string("parallel port (wide name)"); },
        [&] { return openParallel(port); });
}

int TILLORO_DRIVER_CALL OpenLptA(const char* port) { return OpenLptEx(port, 0); }

int TILLORO_DRIVER_CALL WriteLpt(int handle, const char* bytes, int count) {
    return writePort(Transport::Parallel, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadLpt(int handle, char* buffer, int size) {
    return readPort(Transport::Parallel, handle, buffer, size);
}

void TILLORO_DRIVER_CALL CloseLpt(int handle) { closePort(Transport::Parallel, handle); }

int TILLORO_DRIVER_CALL OpenComA(const char* port, int baudRate) {
    return OpenComEx(port, baudRate, 0, 0, 0, 0, 0);
}

int TILLORO_DRIVER_CALL ReadCom(int handle, char* buffer, int size) {
    return readPort(Transport::Serial, handle, buffer, size);
}

int TILLORO_DRIVER_CALL WriteCom(int handle, const char* bytes, int count) {
    return writePort(Transport::Serial, handle, bytes, count);
}

void TILLORO_DRIVER_CALL CloseCom(int handle) { closePort(Transport::Serial, handle); }

// ---- Optional entries (TilloroDriverOptional.h) -----------------------------

int TILLORO_DRIVER_CALL GetLastErrorInfo(char* message, int size) {
    // Reports, never clears: asking is not a call that fails or succeeds.
    if (message && size > 0) {
        // Cut at a character boundary, whatever size the caller has.
        const char* text = lastErrorMessage();
        tilloro::copyOneLine(text, std::strlen(text), message, static_cast<size_t>(size));
    }
    return lastErrorCode();
}

int TILLORO_DRIVER_CALL OpenComEx(const char* port, int baudRate, int dataBits, int parity,
                                  int stopBits, int flowControl, int timeout) {
    clearLastError();
    if (!port) {
        setLastError(TL_ERROR_BAD_ARGUMENT, "the port name is NULL");
        return -1;
    }
    const SerialSettings settings{baudRate, dataBits, parity, stopBits, flowControl, timeout};
    return openPort(
        Transport::Serial, [&] { return "serial port " + std::string(port); },
        [&] { return openSerial(port, settings); });
}

int TILLORO_DRIVER_CALL OpenLptEx(const char* port, int timeout) {
    clearLastError();
    if (!port) {
        setLastError(TL_ERROR_BAD_ARGUMENT, "the port name is NULL");
        return -1;
    }
    return openPort(
        Transport::Parallel, [&] { return "parallel port " + std::string(port); },
        [&] { return openParallel(port, timeout); });
}

int TILLORO_DRIVER_CALL OpenUsbEx(int vendorId, int productId, const char* serialNumber,
                                  int timeout) {
    clearLastError();
    const bool any = vendorId == -1 && productId == -1;
    if (!any && (vendorId < 0 || vendorId > 0xFFFF || productId < 0 || productId > 0xFFFF)) {
        setLastError(TL_ERROR_BAD_ARGUMENT, "USB ids must be 0 to 0xFFFF (or -1 and -1 for any)");
        return -1;
    }
    const UsbChoice choice{vendorId, productId, serialNumber ? serialNumber : "", timeout};
    return openPort(
        Transport::Usb,
        [&] {
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04x:%04x", vendorId & 0xFFFF, productId & 0xFFFF);
            std::string what = any ? "the first USB printer" : "USB printer " + std::string(ids);
            if (!choice.serialNumber.empty()) what += " with serial number " + choice.serialNumber;
            return what;
        },
        [&] { return openUsb(choice); });
}

int TILLORO_DRIVER_CALL ReadWithin(int transport, int handle, char* buffer, int size, int timeout) {
    clearLastError();
    Transport kind = Transport::Network;  // set by transportOf()
    if (!transportOf(transport, kind)) return -1;
    return readPort(kind, handle, buffer, size, timeout < 0 ? 0 : timeout);
}

int TILLORO_DRIVER_CALL GetPortStatus(int transport, int handle) {
    clearLastError();
    try {
        Transport kind = Transport::Network;  // set by transportOf()
        if (!transportOf(transport, kind)) return -1;
        PortPtr port = findPort(kind, handle);
        if (!port) {
            unknownHandle(kind, handle);
            return -1;
        }
        const int status = port->portStatus();
        return status < 0 ? -1 : status & 0xFF;
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory asking for the port status");
        return -1;
    }
}

int TILLORO_DRIVER_CALL OpenQueue(const char* queueName, int timeout) {
    clearLastError();
    if (!queueName || !*queueName) {
        setLastError(TL_ERROR_BAD_ARGUMENT, queueName ? "the queue name is empty" : "the queue name is NULL");
        return -1;
    }
    return openPort(
        Transport::Queue, [&] { return "print queue " + std::string(queueName); },
        [&] { return openQueue(queueName, timeout < 0 ? 0 : timeout); });
}

int TILLORO_DRIVER_CALL WriteQueue(int handle, const char* bytes, int count) {
    return writePort(Transport::Queue, handle, bytes, count);
}

int TILLORO_DRIVER_CALL CloseQueue(int handle) {
    return endQueueJob(handle, "closed", "job submitted", [](Port& port) { return port.finish(); });
}

int TILLORO_DRIVER_CALL ListDevices(char* buffer, int size) {
    clearLastError();
    try {
        const std::string list = listDevices();
        if (list.size() > 0x7FFFFFFE) return -1;
        if (buffer && size > 0 && list.size() < static_cast<size_t>(size)) {
            std::memcpy(buffer, list.c_str(), list.size() + 1);
        }
        return static_cast<int>(list.size());
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory listing devices");
        return -1;
    }
}

void TILLORO_DRIVER_CALL SetLogSink(TilloroDriverLogSink sink) {
    clearLastError();
    logSink.store(sink, std::memory_order_release);
    setLogSink(sink ? &toLogSink : nullptr, nullptr);
}

// Withdraws a print job instead of handing it over (the handle is closed
// either way).
int TILLORO_DRIVER_CALL AbandonQueue(int handle) {
    return endQueueJob(handle, "abandoned", "job withdrawn", [](Port& port) { return abandonQueue(port); });
}

int TILLORO_DRIVER_CALL CloseResult(int transport, int handle) {
    // Reports, never clears: the close's reason stays for GetLastErrorInfo.
    Transport kind = Transport::Network;  // set by transportOf()
    if (transport < TILLORO_DRIVER_TRANSPORT_NETWORK || transport > TILLORO_DRIVER_TRANSPORT_QUEUE)
        return 1;
    transportOf(transport, kind);
    if (lastClose.handle != handle || lastClose.transport != kind) return 1;
    return lastClose.result;
}

#ifdef _WIN32
// When the process exits, Windows runs this (and then our static
// destructors) under the loader lock after every other thread has gone:
// nothing may wait then (handle_table.cpp skips its clean-up).
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) markProcessExiting();
    return TRUE;
}
#endif

}  // extern "C"

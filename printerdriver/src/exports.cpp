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
#include <cstring>
#include <new>
#include <string>

#include "backends.h"
#include "driver_log.h"
#include "handle_table.h"
#include "last_error.h"
#include "printer_address.h"
#include "printer_description.h"
#include "process_exit.h"
#include "transport_table.h"
#include "utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace tilloro::driver;
namespace address = tilloro::address;

namespace {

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

// How reasons and logs name what an entry opens by its name: a serial or
// parallel port's device, a queue's name ("" for the first USB printer).
std::string describeNamed(address::Kind kind, const std::string& name = std::string()) {
    address::PrinterAddress a;
    a.kind = kind;
    (kind == address::Kind::Queue ? a.queueName : a.device) = name;
    return address::describe(a);
}

void unknownHandle(Transport transport, int handle) {
    setLastError(TL_ERROR_BAD_ARGUMENT, "no open " + std::string(nounOf(transport)) +
                                            " handle " + std::to_string(handle) +
                                            " (closed, never opened, or of another transport)");
}

// The write and read of an entry on the port it found: arguments checked
// here, once for every entry.
int writeTo(Port& port, const char* data, int length) {
    if (!data || length < 0) {
        setLastError(TL_ERROR_BAD_ARGUMENT, data ? "negative length" : "the data is NULL");
        return -1;
    }
    if (length == 0) return 0;
    return port.write(data, length);
}

int readFrom(Port& port, char* buffer, int length, int timeoutMs) {
    if (!buffer || length < 0) {
        setLastError(TL_ERROR_BAD_ARGUMENT, buffer ? "negative size" : "the buffer is NULL");
        return -1;
    }
    if (length == 0) return 0;
    return timeoutMs < 0 ? port.read(buffer, length) : port.readWithin(buffer, length, timeoutMs);
}

// The port of an open handle of transport; null with the reason recorded.
PortPtr portOf(Transport transport, int handle) {
    PortPtr port = findPort(transport, handle);
    if (!port) unknownHandle(transport, handle);
    return port;
}

// The port of an open handle of whichever transport (handles are unique
// across transports: handle_table.h), found by one look-up of the table;
// null with the reason recorded.
PortPtr portOfAny(int handle, Transport& transport) {
    PortPtr port = findAnyPort(handle, transport);
    if (!port)
        setLastError(TL_ERROR_BAD_ARGUMENT, "no open stream handle " + std::to_string(handle) +
                                                " (closed or never opened)");
    return port;
}

int writePort(Transport transport, int handle, const char* data, int length) noexcept {
    clearLastError();
    try {
        PortPtr port = portOf(transport, handle);
        return port ? writeTo(*port, data, length) : -1;
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory while writing");
        return -1;
    }
}

int readPort(Transport transport, int handle, char* buffer, int length, int timeoutMs) noexcept {
    clearLastError();
    try {
        PortPtr port = portOf(transport, handle);
        return port ? readFrom(*port, buffer, length, timeoutMs) : -1;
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
            logLine("closed %s handle %d (%.1f ms)", nounOf(transport), handle,
                    timer.elapsedMs());
        else if (logEnabled())
            logLine("closed %s handle %d: %s (%.1f ms)", nounOf(transport), handle,
                    lastErrorMessage(), timer.elapsedMs());
        return result;
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory closing a port");
        lastClose = CloseRecord{transport, handle, -1};
        return -1;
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

// Copies text and its NUL into buffer when it fits in size bytes; returns
// its length either way.
int copyWhole(const std::string& text, char* buffer, int size) {
    if (text.size() > 0x7FFFFFFE) return -1;
    if (buffer && size > 0 && text.size() < static_cast<size_t>(size))
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

// Parses text as a printer address; false with the reason recorded.
bool parseAddress(const char* text, address::PrinterAddress& parsed) {
    if (!text) {
        setLastError(TL_ERROR_BAD_ARGUMENT, "the printer address is NULL");
        return false;
    }
    std::string error;
    if (address::parse(text, parsed, error)) return true;
    setLastError(TL_ERROR_BAD_ARGUMENT, error);
    return false;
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

// Returns 0 even when startNetworkService() throws; the exception ends here because none may cross
// the C interface.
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
        [&] { return address::describeNetwork(ip, port); },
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

// The ids get their range check in OpenUsbEx, so -1 and -1 mean any printer here too. The NULL
// serial number and the timeout of 0 stand for any and for the default.
int TILLORO_DRIVER_CALL OpenUsbByVidPid(int vendorId, int productId) {
    return OpenUsbEx(vendorId, productId, nullptr, 0);
}

int TILLORO_DRIVER_CALL OpenUsb(void) {
    return openPort(
        Transport::Usb, [] { return describeNamed(address::Kind::Usb); },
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
    // Messages and the log are char text, so the wide name is left out of the description instead
    // of being converted.
    return openPort(
        Transport::Parallel, [] { return std::string("parallel port (wide name)"); },
        [&] { return openParallel(port); });
}

// The timeout of 0 matters: openParallel() in backend_defaults.cpp turns down any other value, so
// this open works with back ends that take no timeout.
int TILLORO_DRIVER_CALL OpenLptA(const char* port) { return OpenLptEx(port, 0); }

int TILLORO_DRIVER_CALL WriteLpt(int handle, const char* bytes, int count) {
    return writePort(Transport::Parallel, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadLpt(int handle, char* buffer, int size) {
    return readPort(Transport::Parallel, handle, buffer, size);
}

void TILLORO_DRIVER_CALL CloseLpt(int handle) { closePort(Transport::Parallel, handle); }

// The zeros ask for the default of each setting, which also suits back ends without line settings:
// backend_defaults.cpp then passes the baud rate alone to the plain open.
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
        Transport::Serial, [&] { return describeNamed(address::Kind::Serial, port); },
        [&] { return openSerial(port, settings); });
}

int TILLORO_DRIVER_CALL OpenLptEx(const char* port, int timeout) {
    clearLastError();
    if (!port) {
        setLastError(TL_ERROR_BAD_ARGUMENT, "the port name is NULL");
        return -1;
    }
    return openPort(
        Transport::Parallel, [&] { return describeNamed(address::Kind::Parallel, port); },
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
            address::PrinterAddress a;
            a.kind = address::Kind::Usb;
            a.vendorId = any ? -1 : vendorId;
            a.productId = any ? -1 : productId;
            a.serialNumber = choice.serialNumber;
            return address::describe(a);
        },
        [&] { return openUsb(choice); });
}

int TILLORO_DRIVER_CALL ReadWithin(int transport, int handle, char* buffer, int size, int timeout) {
    clearLastError();
    const TransportRow* row = rowOfNumber(transport);
    if (!row) return -1;
    return readPort(row->transport, handle, buffer, size, timeout < 0 ? 0 : timeout);
}

int TILLORO_DRIVER_CALL GetPortStatus(int transport, int handle) {
    clearLastError();
    try {
        const TransportRow* row = rowOfNumber(transport);
        if (!row) return -1;
        PortPtr port = portOf(row->transport, handle);
        if (!port) return -1;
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
        Transport::Queue, [&] { return describeNamed(address::Kind::Queue, queueName); },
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
        return copyWhole(listDevices(), buffer, size);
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
    const address::TransportDescriptor* described = address::descriptorOfNumber(transport);
    if (!described || lastClose.handle != handle || lastClose.transport != described->kind) return 1;
    return lastClose.result;
}


// ---- Streams by address (TilloroDriverOptional.h) ----------------------------

int TILLORO_DRIVER_CALL OpenAddress(const char* address, int timeout) {
    clearLastError();
    try {
        address::PrinterAddress parsed;
        if (!parseAddress(address, parsed)) return -1;
        if (timeout > 0) parsed.timeoutMs = timeout;
        const TransportRow& row = rowOf(parsed.kind);
        return openPort(
            row.transport, [&] { return address::describe(parsed); },
            [&] { return row.open(parsed); });
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory opening a printer address");
        return -1;
    }
}

int TILLORO_DRIVER_CALL WriteStream(int handle, const char* bytes, int count) {
    clearLastError();
    try {
        Transport transport = Transport::Network;  // set by portOfAny()
        PortPtr port = portOfAny(handle, transport);
        return port ? writeTo(*port, bytes, count) : -1;
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory while writing");
        return -1;
    }
}

int TILLORO_DRIVER_CALL ReadStream(int handle, char* buffer, int size, int timeout) {
    clearLastError();
    try {
        Transport transport = Transport::Network;  // set by portOfAny()
        PortPtr port = portOfAny(handle, transport);
        return port ? readFrom(*port, buffer, size, timeout < 0 ? -1 : timeout) : -1;
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory while reading");
        return -1;
    }
}

int TILLORO_DRIVER_CALL CloseStream(int handle) {
    clearLastError();
    Transport transport = Transport::Network;  // set by portOfAny()
    try {
        if (!portOfAny(handle, transport)) return -1;
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory closing a port");
        return -1;
    }
    if (transport == Transport::Queue) return CloseQueue(handle);
    const int result = closePort(transport, handle);
    if (result != 1) return result;
    unknownHandle(transport, handle);  // closed meanwhile by another thread
    return -1;
}

int TILLORO_DRIVER_CALL DescribeAddress(const char* address, char* buffer, int size) {
    clearLastError();
    try {
        address::PrinterAddress parsed;
        if (!parseAddress(address, parsed)) return -1;
        return copyWhole(address::describe(parsed), buffer, size);
    } catch (...) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory describing a printer address");
        return -1;
    }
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

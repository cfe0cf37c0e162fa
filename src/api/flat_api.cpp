// The fourteen flat functions, and the calling thread's last error beside
// them. Each open creates the transport's stream, opens it as the class's
// own open does, and returns it only if it is open; otherwise the stream is
// destroyed (releasing whatever it holds) and the result is null. No
// exception leaves these functions.
//
// Results are exactly the streams' own; the error reasons are recorded on
// the side: why an open failed (no library, a missing entry, the driver's
// own reason, or that it refused), why a read or write fell short.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "../diagnostics/debug_log.h"
#include "../diagnostics/last_error.h"
#include "../driver/driver_table.h"
#include "../platform/text.h"
#include "TilloroEx.h"

namespace {

using namespace tilloro::diagnostics;
using tilloro::driverTable;

constexpr unsigned short kDefaultNetPort = 9100;
constexpr int kDefaultNetTimeout = 5000;

// What a flat open made, for the messages of its later reads and writes.
struct Opened {
    std::string what;         // "serial port COM1"
    bool hasRead = false;     // whether the driver has the transport's
    bool hasWrite = false;    // read and write entries
};

std::mutex openedMutex;
std::unordered_map<const TilloroStream*, Opened>& openedStreams() {
    static std::unordered_map<const TilloroStream*, Opened> streams;
    return streams;
}

std::string text(const char* s) { return s ? std::string(s) : std::string("(null)"); }
std::string text(const wchar_t* s) {
    return s ? tilloro::platform::toDriverText(s) : std::string("(null)");
}

std::string hex4(int value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = digits[value & 0xF];
    return out;
}

std::string networkPrinter(const char* ip, unsigned short port) {
    const std::string host = text(ip);
    const bool v6 = host.find(':') != std::string::npos;
    return "network printer " + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The driver's own reason for its last failure on this thread, if it
// offers one.
bool recordDriverReason() {
    const auto reason = tilloro::driverExtensions().GetLastErrorInfo;
    if (!reason) return false;
    char message[512] = {};
    const int code = reason(message, static_cast<int>(sizeof message));
    message[sizeof message - 1] = '\0';
    if (code <= TL_ERROR_NONE) return false;
    setError(code, message);
    return true;
}

// Why an open of `what`, through the named entry, failed.
void recordOpenFailure(const std::string& what, bool entryPresent, const char* entry) {
    if (!tilloro::driverBound()) {
        const std::string why = tilloro::bindReport();
        setError(TL_ERROR_NO_DRIVER, "cannot open " + what + ": no printer driver library" +
                                         (why.empty() ? std::string() : " (" + why + ")"));
    } else if (!entryPresent) {
        setError(TL_ERROR_MISSING_ENTRY, "cannot open " + what + ": the printer driver library " +
                                             tilloro::boundDriverName() + " has no \"" + entry +
                                             "\" entry");
    } else if (!recordDriverReason()) {
        setError(TL_ERROR_DRIVER_FAILED,
                 "the printer driver could not open " + what + " (it gives no reason)");
    }
}

// Which of a transport's entries the bound driver has.
struct Entries {
    const char* openName;
    bool open;
    bool read;
    bool write;
};

Entries serialEntries(const char* openName, bool open) {
    return {openName, open, driverTable().ReadCom != nullptr, driverTable().WriteCom != nullptr};
}
Entries parallelEntries(const char* openName, bool open) {
    return {openName, open, driverTable().ReadLpt != nullptr, driverTable().WriteLpt != nullptr};
}
Entries networkEntries() {
    return {"ConnectNetPortByIp", driverTable().ConnectNetPortByIp != nullptr,
            driverTable().ReadFromNetPort != nullptr, driverTable().WriteToNetPort != nullptr};
}
Entries usbEntries(const char* openName, bool open) {
    return {openName, open, driverTable().ReadUsb != nullptr, driverTable().WriteUsb != nullptr};
}

// entries() is asked after the stream's construction has bound the driver.
// describe() names the printer for messages; it is called only when one is
// needed, after the open.
template <class Stream, class Describe, class EntriesOf, class Open>
StreamHandle openStream(Describe describe, EntriesOf entries, Open open) noexcept {
    Stopwatch watch;
    std::string what;
    try {
        std::unique_ptr<Stream> stream(new Stream);
        const Entries has = entries();
        open(*stream);
        what = describe();
        if (!stream->isOpen()) {
            recordOpenFailure(what, has.open, has.openName);
            debugLog("open %s failed: %s (%.1f ms)", what.c_str(), lastErrorMessage(),
                     watch.elapsedMs());
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(openedMutex);
            openedStreams()[stream.get()] = Opened{what, has.read, has.write};
        }
        clearError();
        debugLog("opened %s (%.1f ms)", what.c_str(), watch.elapsedMs());
        return stream.release();
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        try {
            setError(TL_ERROR_OUT_OF_MEMORY, "out of memory opening " + what);
        } catch (...) {
        }
        debugLog("open %s failed: out of memory", what.empty() ? "a printer" : what.c_str());
        return nullptr;
    }
}

template <class Path>
int initDriver(const Path* libraryPath) noexcept {
    int result;
    try {
        result = tilloro::bindDriverFile(libraryPath) ? 1 : 0;
    } catch (...) {
        result = tilloro::driverBound() ? 1 : 0;
    }
    try {
        const std::string report = tilloro::bindReport();
        if (result == 1) {
            clearError();
            if (!report.empty()) setError(TL_ERROR_NONE, report);
        } else {
            setError(TL_ERROR_NO_DRIVER, "no printer driver library: " + report);
        }
    } catch (...) {
        setError(result == 1 ? TL_ERROR_NONE : TL_ERROR_NO_DRIVER, std::string());
    }
    return result;
}

// After a read or write on stream returned result for a request of length
// bytes: clears the error or records why it fell short.
void recordTransfer(TilloroStream* stream, bool reading, const char* buffer, int length,
                    int result) noexcept {
    const bool complete = reading ? (result > 0 || (length == 0 && result == 0))
                                  : (result == length && length >= 0);
    if (complete) {
        clearError();
        return;
    }
    try {
        Opened opened{"the printer", true, true};
        {
            std::lock_guard<std::mutex> lock(openedMutex);
            auto found = openedStreams().find(stream);
            if (found != openedStreams().end()) opened = found->second;
        }
        const char* verb = reading ? "reading from " : "writing to ";
        if (reading ? !opened.hasRead : !opened.hasWrite) {
            setError(TL_ERROR_MISSING_ENTRY, std::string(verb) + opened.what +
                                                 ": the printer driver library has no " +
                                                 (reading ? "read" : "write") + " entry");
        } else if (!buffer || length <= 0) {
            setError(TL_ERROR_BAD_ARGUMENT, std::string(verb) + opened.what + ": " +
                                                (buffer ? "the length is not positive"
                                                        : "the buffer is NULL"));
        } else if (recordDriverReason()) {
            // the driver said why
        } else if (reading && result == 0) {
            setError(TL_ERROR_TIMED_OUT, "nothing arrived from " + opened.what + " in time");
        } else if (!reading && result > 0) {
            setError(TL_ERROR_TIMED_OUT, "writing to " + opened.what + ": the printer took " +
                                             std::to_string(result) + " of " +
                                             std::to_string(length) + " bytes");
        } else {
            setError(TL_ERROR_DRIVER_FAILED, std::string(verb) + opened.what +
                                                 " failed (the printer driver gives no reason)");
        }
        debugLog("%s%s: %d of %d bytes: %s", verb, opened.what.c_str(), result, length,
                 lastErrorMessage());
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
}

}  // namespace

extern "C" {

int TILLORO_CALL TlApiInitA(const char* libraryPath) { return initDriver(libraryPath); }

int TILLORO_CALL TlApiInitW(const wchar_t* libraryPath) { return initDriver(libraryPath); }

StreamHandle TILLORO_CALL TlOpenCom(const wchar_t* port, int baudRate) {
    return openStream<TilloroCom>(
        [&] { return "serial port " + text(port); },
        [] { return serialEntries("OpenComA", driverTable().OpenComA != nullptr); },
        [&](TilloroCom& s) { s.open(port, baudRate); });
}

StreamHandle TILLORO_CALL TlOpenCom2(const char* port, int baudRate) {
    return openStream<TilloroCom>(
        [&] { return "serial port " + text(port); },
        [] { return serialEntries("OpenComA", driverTable().OpenComA != nullptr); },
        [&](TilloroCom& s) { s.open(port, baudRate); });
}

StreamHandle TILLORO_CALL TlOpenLpt(const wchar_t* port) {
    return openStream<TilloroLpt>(
        [&] { return "parallel port " + text(port); },
        [] { return parallelEntries("OpenLptW", driverTable().OpenLptW != nullptr); },
        [&](TilloroLpt& s) { s.open(port); });
}

StreamHandle TILLORO_CALL TlOpenLpt2(const char* port) {
    return openStream<TilloroLpt>(
        [&] { return "parallel port " + text(port); },
        [] { return parallelEntries("OpenLptA", driverTable().OpenLptA != nullptr); },
        [&](TilloroLpt& s) { s.open(port); });
}

StreamHandle TILLORO_CALL TlOpenNet(const char* ip) {
    return TlOpenNet3(ip, kDefaultNetPort, kDefaultNetTimeout);
}

StreamHandle TILLORO_CALL TlOpenNet2(const char* ip, unsigned short port) {
    return TlOpenNet3(ip, port, kDefaultNetTimeout);
}

StreamHandle TILLORO_CALL TlOpenNet3(const char* ip, unsigned short port, int timeout) {
    return openStream<TilloroNet>([&] { return networkPrinter(ip, port); }, networkEntries,
                                  [&](TilloroNet& s) { s.open(ip, port, timeout); });
}

StreamHandle TILLORO_CALL TlOpenUsb(void) {
    return openStream<TilloroUsb>(
        [] { return std::string("the first USB printer"); },
        [] { return usbEntries("OpenUsb", driverTable().OpenUsb != nullptr); },
        [](TilloroUsb& s) { s.open(); });
}

StreamHandle TILLORO_CALL TlOpenUsbById(unsigned short vendorId, unsigned short productId) {
    return openStream<TilloroUsb>(
        [&] { return "USB printer " + hex4(vendorId) + ":" + hex4(productId); },
        [] { return usbEntries("OpenUsbByVidPid", driverTable().OpenUsbByVidPid != nullptr); },
        [&](TilloroUsb& s) { s.open(static_cast<int>(vendorId), static_cast<int>(productId)); });
}

int TILLORO_CALL TlRead(StreamHandle stream, char* buffer, int length) {
    try {
        if (!stream) {
            setError(TL_ERROR_BAD_ARGUMENT, "reading: the stream is NULL (did its open fail?)");
            return 0;
        }
        const int result = stream->read(buffer, length);
        recordTransfer(stream, true, buffer, length, result);
        return result;
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return 0;
    }
}

int TILLORO_CALL TlWrite(StreamHandle stream, const char* data, int length) {
    try {
        if (!stream) {
            setError(TL_ERROR_BAD_ARGUMENT, "writing: the stream is NULL (did its open fail?)");
            return 0;
        }
        const int result = stream->write(data, length);
        recordTransfer(stream, false, data, length, result);
        return result;
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return 0;
    }
}

void TILLORO_CALL TlClose(StreamHandle stream) {
    if (!stream) return;
    std::string what;
    try {
        std::lock_guard<std::mutex> lock(openedMutex);
        auto found = openedStreams().find(stream);
        if (found != openedStreams().end()) {
            if (debugEnabled()) what = found->second.what;
            openedStreams().erase(found);
        }
    } catch (...) {
    }
    Stopwatch watch;
    delete stream;
    if (!what.empty()) debugLog("closed %s (%.1f ms)", what.c_str(), watch.elapsedMs());
}

int TILLORO_CALL TlLastError(void) { return lastError(); }

const char* TILLORO_CALL TlLastErrorMessage(void) { return lastErrorMessage(); }

}  // extern "C"

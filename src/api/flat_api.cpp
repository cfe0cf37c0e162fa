// The fourteen flat functions, and the calling thread's last error beside
// them. Each open creates the transport's stream, opens it as the class's
// own open does, and returns it only if it is open; otherwise the stream is
// destroyed (releasing whatever it holds) and the result is null. No
// exception leaves these functions.
//
// Results are exactly the streams' own; the error reasons are recorded on
// the side: why an open failed (no library, a missing entry, the driver's
// own reason, or that it refused), why a read or write fell short.
#include "flat_support.h"

namespace {

using namespace tilloro::flat;
using tilloro::driverTable;

constexpr unsigned short kDefaultNetPort = 9100;
constexpr int kDefaultNetTimeout = 5000;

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
    // A print queue's job is ended here, so that its outcome can be
    // recorded; the other streams record their close's outcome themselves
    // (where the driver reports one).
    auto* queue = dynamic_cast<TilloroQueue*>(stream);
    std::string what;
    try {
        std::lock_guard<std::mutex> lock(openedMutex);
        auto found = openedStreams().find(stream);
        if (found != openedStreams().end()) {
            if (debugEnabled() || queue) what = found->second.what;
            openedStreams().erase(found);
        }
    } catch (...) {
    }
    Stopwatch watch;
    if (queue) finishQueue(*queue, what);
    delete stream;
    if (!what.empty()) debugLog("closed %s (%.1f ms)", what.c_str(), watch.elapsedMs());
}

int TILLORO_CALL TlLastError(void) { return lastError(); }

const char* TILLORO_CALL TlLastErrorMessage(void) { return lastErrorMessage(); }

}  // extern "C"

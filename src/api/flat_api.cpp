// The fourteen flat functions, and the calling thread's last error beside
// them. Each open creates the transport's stream, opens it as the class's
// own open does, and returns it only if it is open; otherwise the stream is
// destroyed (releasing whatever it holds) and the result is null. No
// exception leaves these functions.
//
// Results are exactly the streams' own, and so are the error reasons: the
// streams record why an open failed (no library, a missing entry, the
// driver's own reason, or that it refused) and why a read or write fell
// short, as they do for the classes' callers.
#include "flat_support.h"

namespace {

using namespace tilloro::flat;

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
    return openStream<TilloroCom>([&](TilloroCom& s) { s.open(port, baudRate); });
}

StreamHandle TILLORO_CALL TlOpenCom2(const char* port, int baudRate) {
    return openStream<TilloroCom>([&](TilloroCom& s) { s.open(port, baudRate); });
}

StreamHandle TILLORO_CALL TlOpenLpt(const wchar_t* port) {
    return openStream<TilloroLpt>([&](TilloroLpt& s) { s.open(port); });
}

StreamHandle TILLORO_CALL TlOpenLpt2(const char* port) {
    return openStream<TilloroLpt>([&](TilloroLpt& s) { s.open(port); });
}

StreamHandle TILLORO_CALL TlOpenNet(const char* ip) {
    return TlOpenNet3(ip, kDefaultNetPort, kDefaultNetTimeout);
}

StreamHandle TILLORO_CALL TlOpenNet2(const char* ip, unsigned short port) {
    return TlOpenNet3(ip, port, kDefaultNetTimeout);
}

StreamHandle TILLORO_CALL TlOpenNet3(const char* ip, unsigned short port, int timeout) {
    return openStream<TilloroNet>([&](TilloroNet& s) { s.open(ip, port, timeout); });
}

StreamHandle TILLORO_CALL TlOpenUsb(void) {
    return openStream<TilloroUsb>([](TilloroUsb& s) { s.open(); });
}

StreamHandle TILLORO_CALL TlOpenUsbById(unsigned short vendorId, unsigned short productId) {
    return openStream<TilloroUsb>(
        [&](TilloroUsb& s) { s.open(static_cast<int>(vendorId), static_cast<int>(productId)); });
}

// The stream records the outcome of its own reads and writes.
int TILLORO_CALL TlRead(StreamHandle stream, char* buffer, int length) {
    try {
        if (!stream) {
            setError(TL_ERROR_BAD_ARGUMENT, "reading: the stream is NULL (did its open fail?)");
            return 0;
        }
        return stream->read(buffer, length);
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
        return stream->write(data, length);
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return 0;
    }
}

// Destruction closes the stream, which records how its close went (a
// print queue's job handed to the spooler, a network printer's
// acknowledgement of every byte).
void TILLORO_CALL TlClose(StreamHandle stream) { delete stream; }

int TILLORO_CALL TlLastError(void) { return lastError(); }

const char* TILLORO_CALL TlLastErrorMessage(void) { return lastErrorMessage(); }

}  // extern "C"

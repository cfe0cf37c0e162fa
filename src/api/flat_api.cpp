// The fourteen flat functions. Each open creates the transport's stream,
// opens it as the class's own open does, and returns it only if it is open;
// otherwise the stream is destroyed (releasing whatever it holds) and the
// result is null. No exception leaves these functions.
#include <memory>

#include "../driver/driver_table.h"
#include "TilloroEx.h"

namespace {

constexpr unsigned short kDefaultNetPort = 9100;
constexpr int kDefaultNetTimeout = 5000;

template <class Stream, class Open>
StreamHandle openStream(Open open) noexcept {
    try {
        std::unique_ptr<Stream> stream(new Stream);
        open(*stream);
        return stream->isOpen() ? stream.release() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

template <class Path>
int initDriver(const Path* libraryPath) noexcept {
    try {
        return tilloro::bindDriverFile(libraryPath) ? 1 : 0;
    } catch (...) {
        return tilloro::driverBound() ? 1 : 0;
    }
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
    return openStream<TilloroUsb>([&](TilloroUsb& s) {
        s.open(static_cast<int>(vendorId), static_cast<int>(productId));
    });
}

int TILLORO_CALL TlRead(StreamHandle stream, char* buffer, int length) {
    try {
        return stream ? stream->read(buffer, length) : 0;
    } catch (...) {
        return 0;
    }
}

int TILLORO_CALL TlWrite(StreamHandle stream, const char* data, int length) {
    try {
        return stream ? stream->write(data, length) : 0;
    } catch (...) {
        return 0;
    }
}

void TILLORO_CALL TlClose(StreamHandle stream) { delete stream; }

}  // extern "C"

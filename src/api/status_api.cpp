// TlQueryStatus and the status decoder behind it (status/printer_status.h).
#include <chrono>
#include <string>

#include "../status/printer_status.h"
#include "../stream/stream_access.h"
#include "flat_support.h"

namespace {

using namespace tilloro::flat;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultStatusTimeoutMs = 2000;

int msLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One read of at most size bytes, waiting at most timeoutMs where the
// driver can bound it.
int readWithin(TilloroStream& stream, const tilloro::StreamIo& io, char* buffer, int size,
               int timeoutMs) {
    const auto readWithin = tilloro::driverExtensions().ReadWithin;
    if (readWithin && io.transport != 0 && io.handle >= 0)
        return readWithin(io.transport, io.handle, buffer, size, timeoutMs);
    return stream.read(buffer, size);
}

int query(TilloroStream& stream, int timeoutMs, TlPrinterStatus& status) {
    tilloro::status::clear(status);
    const tilloro::StreamIo io = tilloro::ioOf(stream);
    const bool bounded = tilloro::driverExtensions().ReadWithin && io.transport != 0;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char scratch[256];
    if (bounded) {  // an old answer or the printer's own chatter
        while (readWithin(stream, io, scratch, sizeof scratch, 0) > 0) {
        }
    }
    int answered = 0;
    for (int request = 1; request <= 4; ++request) {
        const char ask[3] = {0x10, 0x04, static_cast<char>(request)};
        if (stream.write(ask, 3) != 3) break;
        bool answer = false;
        do {
            char byte = 0;
            const int n = readWithin(stream, io, &byte, 1, msLeft(end));
            if (n < 0) return answered;  // the connection failed
            if (n == 1 && tilloro::status::decode(request, static_cast<unsigned char>(byte), status))
                answer = true;
            if (!bounded && n == 0) break;
        } while (!answer && msLeft(end) > 0);
        if (!answer) break;  // a printer that does not answer one is not asked on
        ++answered;
    }
    return answered;
}

std::string describe(TilloroStream* stream) {
    std::lock_guard<std::mutex> lock(openedMutex);
    auto found = openedStreams().find(stream);
    return found != openedStreams().end() ? found->second.what : "the printer";
}

}  // namespace

extern "C" {

int TILLORO_CALL TlQueryStatus(StreamHandle stream, int timeoutMs, TlPrinterStatus* status) {
    try {
        if (!stream || !status) {
            setError(TL_ERROR_BAD_ARGUMENT, stream ? "the status is NULL" : "the stream is NULL");
            return -1;
        }
        if (timeoutMs <= 0) timeoutMs = kDefaultStatusTimeoutMs;
        Stopwatch watch;
        const int answered = query(*stream, timeoutMs, *status);
        if (answered == 0) {
            if (!recordDriverReason() || lastError() == TL_ERROR_TIMED_OUT) {
                setError(TL_ERROR_TIMED_OUT, "no answer from " + describe(stream) +
                                                 " to the status request within " +
                                                 std::to_string(timeoutMs) + " ms");
            }
        } else {
            clearError();
        }
        debugLog("status of %s: %d of 4 answers (%.1f ms)", describe(stream).c_str(), answered,
                 watch.elapsedMs());
        return answered;
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return -1;
    }
}

void TILLORO_CALL TlClearStatus(TlPrinterStatus* status) {
    if (status) tilloro::status::clear(*status);
}

int TILLORO_CALL TlDecodeStatus(int request, unsigned char reply, TlPrinterStatus* status) {
    return status && tilloro::status::decode(request, reply, *status) ? 1 : 0;
}

}  // extern "C"

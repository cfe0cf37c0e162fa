// TlWaitPrinted: waits for a printer's answer to the print confirmation
// request (GS ( H fn 48), which it sends once everything before the
// request has printed, and says why not when no answer came.
#include <chrono>
#include <cstring>
#include <string>

#include "TilloroApi.h"
#include "TilloroStreams.h"
#include "flat_support.h"

namespace {

using namespace tilloro::flat;
using Clock = std::chrono::steady_clock;

constexpr int kStatusTimeoutMs = 1000;  // for the reason, after the wait

// The answer 37 22 d1 d2 d3 d4 00, found in bytes that may arrive in
// pieces among others (status replies, answers to earlier requests).
class AnswerFinder {
public:
    explicit AnswerFinder(const char* id) : wanted_(std::string("\x37\x22", 2) + std::string(id, 4) + '\0') {}
    bool feed(const char* bytes, int count) {
        seen_.append(bytes, static_cast<size_t>(count));
        if (seen_.find(wanted_) != std::string::npos) return true;
        if (seen_.size() > wanted_.size()) seen_.erase(0, seen_.size() - (wanted_.size() - 1));
        return false;
    }

private:
    std::string wanted_;
    std::string seen_;  // the last bytes, in case an answer is cut between reads
};

// One read waiting at most ms where the driver can bound it, else the
// stream's own I/O timeout. A driver that counts more bytes than the buffer
// holds has filled at most the buffer.
int readSome(TilloroStream& stream, char* buffer, int size, int ms) {
    const tilloro::connection::Link io = tilloro::connection::linkOf(&stream);
    const auto within = tilloro::driverExtensions().ReadWithin;
    const int n = within && io.transport != 0 && io.handle >= 0 ? within(io.transport, io.handle, buffer, size, ms)
                                                                 : stream.read(buffer, size);
    return n > size ? size : n;
}

// Why the printer has not printed, from its status.
std::string whyNotPrinted(StreamHandle stream, TlPrinterStatus& status) {
    const int answered = TlQueryStatus(stream, kStatusTimeoutMs, &status);
    if (answered <= 0) return "no answer";
    if (status.paperOut == 1) return "paper out";
    if (status.coverOpen == 1) return "cover open";
    if (status.online == 0) return "offline";
    if (status.error == 1) return "printer error";
    return "no confirmation (the printer is online and reports no error)";
}

bool validId(const char* id) {
    if (!id) return false;
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

int waitPrinted(TilloroStream* stream, const char* id, int timeoutMs, TlPrinterStatus* statusOut) {
    if (!stream || !validId(id)) {
        setError(TL_ERROR_BAD_ARGUMENT, stream ? "the confirmation id is not four characters from 0x20 to 0x7E"
                                               : "the stream is NULL");
        return -1;
    }
    if (tilloro::connection::linkOf(stream).transport == TILLORO_DRIVER_TRANSPORT_QUEUE) {
        setError(TL_ERROR_NOT_SUPPORTED, "a print queue sends no confirmation back");
        return -1;
    }
    TlPrinterStatus status;
    TlClearStatus(&status);
    AnswerFinder finder(id);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::string failure;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        char buffer[256];
        const int n = readSome(*stream, buffer, sizeof buffer, left > 0 ? static_cast<int>(left) : 0);
        if (n > 0 && finder.feed(buffer, n)) {
            if (statusOut) *statusOut = status;
            clearError();
            return 1;
        }
        if (n < 0) {
            failure = "the connection failed";
            break;
        }
        if (left <= 0) break;
    }
    std::string reason = failure.empty() ? whyNotPrinted(stream, status) : failure;
    if (statusOut) *statusOut = status;
    setError(failure.empty() ? TL_ERROR_TIMED_OUT : TL_ERROR_DISCONNECTED,
             "not printed within " + std::to_string(timeoutMs) + " ms: " + reason);
    return 0;
}

}  // namespace

int tilloroWaitPrinted(TilloroStream& stream, const char* id, int timeoutMs, TlPrinterStatus* status) {
    try {
        return waitPrinted(&stream, id, timeoutMs, status);
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return -1;
    }
}

extern "C" int TILLORO_CALL TlWaitPrinted(StreamHandle stream, const char* id, int timeoutMs,
                                          TlPrinterStatus* status) {
    try {
        return waitPrinted(stream, id, timeoutMs, status);
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return -1;
    }
}

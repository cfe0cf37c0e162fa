// TlQueryStatus and the status decoder behind it (status/printer_status.h),
// and TlPortStatus, the port status it falls back on when a printer sends
// nothing back.
#include <chrono>
#include <string>

#include "../connection/replies.h"
#include "../status/printer_status.h"
#include "../status/status_query.h"
#include "flat_support.h"

namespace {

using namespace tilloro::flat;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultStatusTimeoutMs = 2000;

int msLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// DLE EOT 1 to 4 through the stream's reader, within timeoutMs. Bytes that
// are waiting already, and whatever else comes, stay for the program's
// read. unreadable: an answer came among bytes the reader did not
// understand.
int query(TilloroStream& stream, int timeoutMs, TlPrinterStatus& status, bool& unreadable) {
    tilloro::connection::ReplyLine line(stream);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    line.drain(msLeft(end));  // read before the first request: not its answer
    tilloro::status::StatusQuery asking(line);
    if (asking.start()) {
        while (!asking.advance()) {
            const int left = msLeft(end);
            const int n = left > 0 ? line.pump(left) : 0;
            // Out of time, the connection failed, or a read the driver
            // cannot bound found nothing: a printer that does not answer
            // one request is not asked on.
            if (left <= 0 || n < 0 || (n == 0 && !line.bounded())) {
                asking.giveUp();
                break;
            }
        }
    }
    status = asking.status();
    unreadable = asking.state() == tilloro::status::StatusQuery::State::Unreadable;
    return asking.answered();
}

// What a status watch on stream learnt last, and what TlQueryStatus
// returns for it; -1 when no watch is on or it has learnt nothing yet.
int watchedStatus(TilloroStream& stream, TlPrinterStatus& status) {
    const std::shared_ptr<tilloro::connection::Replies> replies = tilloro::connection::repliesOf(&stream);
    if (!replies) return -1;
    std::lock_guard<std::mutex> lock(replies->mutex);
    if (!replies->watch.on || !replies->watch.known) return -1;
    status = replies->watch.status;
    clearError();
    return replies->watch.answers;
}

std::string describe(TilloroStream* stream) { return tilloro::connection::nameOf(stream); }

bool hasPortStatus(const tilloro::connection::Link& io) {
    return io.transport == TILLORO_DRIVER_TRANSPORT_USB ||
           io.transport == TILLORO_DRIVER_TRANSPORT_PARALLEL;
}

// The driver's port status for io: the byte, or -1 where it cannot tell or
// is not asked (no port status, no "GetPortStatus" entry, a closed stream).
int askPortStatus(const tilloro::connection::Link& io) {
    const auto get = tilloro::driverExtensions().GetPortStatus;
    if (!hasPortStatus(io) || !get || io.handle < 0) return -1;
    const int status = get(io.transport, io.handle);
    return status < 0 ? -1 : status & 0xFF;
}

// The port status byte of stream from the driver, or -1 with the reason
// recorded. Network and serial streams (and foreign classes) are not asked.
int portStatus(TilloroStream& stream) {
    const tilloro::connection::Link io = tilloro::connection::linkOf(&stream);
    if (io.transport == 0) {
        setError(TL_ERROR_BAD_ARGUMENT, "the printer is not open");
        return -1;
    }
    if (!hasPortStatus(io)) {
        setError(TL_ERROR_NOT_SUPPORTED, describe(&stream) +
                                             " has no port status: only USB and parallel "
                                             "printers report one");
        return -1;
    }
    if (!tilloro::driverExtensions().GetPortStatus) {
        setError(TL_ERROR_MISSING_ENTRY, "cannot read the port status of " + describe(&stream) +
                                             ": the printer driver library " +
                                             tilloro::boundDriverName() +
                                             " has no \"GetPortStatus\" entry");
        return -1;
    }
    if (io.handle < 0) {
        setError(TL_ERROR_BAD_ARGUMENT, describe(&stream) + " is not open");
        return -1;
    }
    const int status = askPortStatus(io);
    if (status < 0) {
        if (!recordDriverReason())
            setError(TL_ERROR_DRIVER_FAILED, "the printer driver could not read the port status of " +
                                                 describe(&stream) + " (it gives no reason)");
        return -1;
    }
    clearError();
    return status;
}

// The flags a port status byte tells; the rest stay "not known".
void fillFromPortStatus(int port, TlPrinterStatus& status) {
    tilloro::status::clear(status);
    status.answered = TL_ANSWERED_PORT_STATUS;
    status.online = (port & TL_PORT_SELECTED) ? 1 : 0;
    status.paperOut = (port & TL_PORT_PAPER_EMPTY) ? 1 : 0;
    status.error = (port & TL_PORT_NOT_ERROR) ? 0 : 1;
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
        // A print queue answers nothing, and the requests would print as
        // part of its job.
        if (tilloro::connection::linkOf(stream).transport == TILLORO_DRIVER_TRANSPORT_QUEUE) {
            tilloro::status::clear(*status);
            setError(TL_ERROR_NOT_SUPPORTED,
                     describe(stream) + " has no status to ask: a print queue takes jobs only");
            return -1;
        }
        // A watch on the stream knows already.
        const int watched = watchedStatus(*stream, *status);
        if (watched >= 0) return watched;
        Stopwatch watch;
        bool unreadable = false;
        const int answered = query(*stream, timeoutMs, *status, unreadable);
        if (unreadable) {
            const std::string why = describe(stream) + ": " +
                                    tilloro::status::unreadableReplies(
                                        tilloro::connection::linkOf(stream).transport);
            setError(TL_ERROR_IO, why);
            debugLogFailure("status of %s (%.1f ms)", why.c_str(), watch.elapsedMs());
            return 0;
        }
        if (answered == 0) {
            if (!recordDriverReason() || lastError() == TL_ERROR_TIMED_OUT) {
                setError(TL_ERROR_TIMED_OUT, "no answer from " + describe(stream) +
                                                 " to the status request within " +
                                                 std::to_string(timeoutMs) + " ms");
            }
            // A printer that sends nothing back may still report its port
            // status; when that fails too, the reason stays "no answer".
            const int port = askPortStatus(tilloro::connection::linkOf(stream));
            if (port >= 0) {
                fillFromPortStatus(port, *status);
                clearError();
                debugLog("status of %s: no answer, port status 0x%02x (%.1f ms)",
                         describe(stream).c_str(), port, watch.elapsedMs());
                return 1;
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

int TILLORO_CALL TlPortStatus(StreamHandle stream) {
    try {
        if (!stream) {
            setError(TL_ERROR_BAD_ARGUMENT, "the stream is NULL");
            return -1;
        }
        return portStatus(*stream);
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return -1;
    }
}

}  // extern "C"

int tilloroQueryStatus(TilloroStream& stream, int timeoutMs, TlPrinterStatus& status) {
    return TlQueryStatus(&stream, timeoutMs, &status);
}

int tilloroPortStatus(TilloroStream& stream) { return TlPortStatus(&stream); }

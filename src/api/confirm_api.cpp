// TlWaitPrinted: waits for a printer's answer to the print confirmation
// request (GS ( H fn 48), which it sends once everything before the
// request has printed, and says why not when no answer came. While it
// waits it asks the printer's status (at most every 500 ms) and looks at
// what the printer pushes, and gives up as soon as either says the
// printer cannot print. Every byte goes through the stream's reader
// (connection/replies.h): the answer is taken from it, everything else
// stays for the program's read.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "../status/status_query.h"
#include "TilloroApi.h"
#include "TilloroStreams.h"
#include "flat_support.h"

namespace {

using namespace tilloro::flat;
using tilloro::status::StatusQuery;
using Clock = std::chrono::steady_clock;

constexpr auto kPollEvery = std::chrono::milliseconds(500);

int msLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0 : left >= INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool validId(const char* id) {
    if (!id || std::strlen(id) != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

// What the wait looks for and what it has learnt on the way.
class Wait {
public:
    // The first status request goes out after firstAsk: a receipt that
    // prints at once costs the printer no request at all.
    Wait(TilloroStream& stream, const std::string& id, Clock::duration firstAsk)
        : line_(stream), id_(id), firstAskAt_(Clock::now() + firstAsk) {
        line_.withReader([this](tilloro::status::ResponseReader& r) {
            // Answers read before the request's write began cannot be its;
            // for a request not written on this stream, only answers read
            // from now on count.
            requestWrite_ = r.requestWrite(id_);
            startRead_ = r.reads();
        });
        TlClearStatus(&status_);
    }

    bool confirmed() {
        return line_.withReader([this](tilloro::status::ResponseReader& r) {
            return r.takeConfirmation(id_, requestWrite_, startRead_);
        });
    }

    // Why the printer cannot print, from a frame it pushed after the
    // request; "" when none says so.
    std::string pushedTrouble() {
        return line_.withReader([this](tilloro::status::ResponseReader& r) {
            const tilloro::status::PushedFrame& f = r.lastFrame();
            const bool fresh = requestWrite_ > 0 ? f.writesBegun >= requestWrite_ : f.readNumber > startRead_;
            return f.seen && f.understood && fresh ? tilloro::status::cannotPrint(f.bytes) : std::string();
        });
    }

    // Moves the status polls on; "" or why the printer cannot print.
    std::string poll() {
        const Clock::time_point now = Clock::now();
        if (asking_ && !asking_->advance() && now - askedAt_ >= kPollEvery) asking_->giveUp();
        if (asking_ && asking_->state() != StatusQuery::State::Asking) {
            const StatusQuery::State state = asking_->state();
            if (state == StatusQuery::State::Unreadable) {
                TlClearStatus(&status_);
                asking_.reset();
                return tilloro::status::unreadableReplies(line_.link().transport);
            }
            if (state == StatusQuery::State::Answered) {
                status_ = asking_->status();
                answeredOnce_ = true;
            }
            asking_.reset();
            const std::string trouble = tilloro::status::cannotPrint(status_);
            if (!trouble.empty()) return trouble;
        }
        if (!asking_ && (askedOnce_ ? now - askedAt_ >= kPollEvery : now >= firstAskAt_)) {
            if (!askedOnce_) line_.drain(10);  // waiting already: not an answer to ours
            askedOnce_ = true;
            askedAt_ = now;
            asking_.reset(new StatusQuery(line_));
            if (!asking_->start()) asking_.reset();
        }
        return std::string();
    }

    // The reason when the time ran out, from the last status the printer gave.
    std::string timedOutReason() const {
        if (!answeredOnce_) return "no answer";
        const std::string trouble = tilloro::status::cannotPrint(status_);
        return trouble.empty() ? "no confirmation (the printer is online and reports no error)" : trouble;
    }

    // The next read's wait: short while a status answer is due, and no
    // longer than until the next request.
    int nextWaitMs(int leftMs) const {
        int cap = 50;
        if (!asking_) {
            const Clock::time_point next = askedOnce_ ? askedAt_ + kPollEvery : firstAskAt_;
            cap = std::max(1, msLeft(next));
        }
        return leftMs < cap ? leftMs : cap;
    }

    tilloro::connection::ReplyLine& line() { return line_; }
    const TlPrinterStatus& status() const { return status_; }

private:
    tilloro::connection::ReplyLine line_;
    std::string id_;
    std::uint64_t requestWrite_ = 0;
    std::uint64_t startRead_ = 0;
    std::unique_ptr<StatusQuery> asking_;
    Clock::time_point firstAskAt_;
    bool askedOnce_ = false;
    bool answeredOnce_ = false;
    Clock::time_point askedAt_;
    TlPrinterStatus status_;
};

int waitPrinted(TilloroStream* stream, const char* id, int timeoutMs, TlPrinterStatus* statusOut) {
    if (statusOut) TlClearStatus(statusOut);
    if (!stream) {
        setError(TL_ERROR_BAD_ARGUMENT, "the stream is NULL");
        return -1;
    }
    const std::string printer = tilloro::connection::nameOf(stream);
    // Refused whatever the id, before anything is read or written.
    if (tilloro::connection::linkOf(stream).transport == TILLORO_DRIVER_TRANSPORT_QUEUE) {
        setError(TL_ERROR_NOT_SUPPORTED, printer + ": a print queue sends no confirmation back");
        return -1;
    }
    if (!validId(id)) {
        setError(TL_ERROR_BAD_ARGUMENT, "the confirmation id is not four characters from 0x20 to 0x7E");
        return -1;
    }
    Stopwatch watch;
    // Asked halfway through a short wait, so that its answer gives the
    // reason within the time; a wait of 0 only looks.
    const Clock::duration firstAsk =
        timeoutMs > 0 ? std::min<Clock::duration>(kPollEvery, std::chrono::milliseconds(timeoutMs / 2))
                      : Clock::duration::max() / 2;
    Wait wait(*stream, id, firstAsk);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::string trouble;
    bool failed = false;
    for (bool readOnce = false;; readOnce = true) {
        if (wait.confirmed()) {
            if (statusOut) *statusOut = wait.status();
            clearError();
            debugLog("%s printed receipt %s (%.1f ms)", printer.c_str(), id, watch.elapsedMs());
            return 1;
        }
        trouble = wait.pushedTrouble();
        if (trouble.empty()) trouble = wait.poll();
        if (!trouble.empty()) break;
        const int left = msLeft(end);
        if (left <= 0 && readOnce) break;  // a wait of 0 still reads what is there
        if (wait.line().pump(wait.nextWaitMs(left)) < 0) {
            failed = true;
            break;
        }
    }
    if (statusOut) *statusOut = wait.status();
    if (failed) {
        // The driver's reason, where it gives one, says how it failed.
        const std::string how = tilloro::connection::recordDriverReason() ? ": " + std::string(lastErrorMessage())
                                                                          : std::string();
        setError(TL_ERROR_DISCONNECTED, printer + ": not printed within " + std::to_string(timeoutMs) +
                                            " ms: the connection failed" + how);
    } else if (!trouble.empty()) {
        setError(trouble.rfind("unreadable", 0) == 0 ? TL_ERROR_IO : TL_ERROR_TIMED_OUT,
                 printer + ": not printed: " + trouble);
    } else {
        setError(TL_ERROR_TIMED_OUT, printer + ": not printed within " + std::to_string(timeoutMs) +
                                         " ms: " + wait.timedOutReason());
    }
    debugLog("%s (%.1f ms)", lastErrorMessage(), watch.elapsedMs());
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

/*
 * Keeps the process-wide table of open streams and turns the outcome of driver calls into the
 * calling thread's last error and a log line. finishOpenAs enters a stream, transfers that fall
 * short look up its name, and beginClose takes it out before the driver closes the handle; one of
 * the other finish functions then records how the close or withdrawal went. One mutex guards the
 * table and is not held during driver calls. The outcome of a close is kept per thread, so it must
 * be asked for on the thread that closed.
 */
#include "connection.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "../driver/driver_table.h"
#include "replies.h"
#include "TilloroApi.h"
#include "utf8.h"

namespace tilloro::connection {

using namespace tilloro::diagnostics;

namespace {

// The open streams of the process, entered by their opens and removed by
// their closes, whichever surface made them. Never destroyed: a stream of
// static storage may close after the library's own statics are gone.
std::mutex& tableMutex() {
    // Built at first use, which the language makes thread-safe, so a stream opened during static
    // initialization finds it ready.
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::unordered_map<const TilloroStream*, Link>& openStreams() {
    static auto* streams = new std::unordered_map<const TilloroStream*, Link>;
    return *streams;
}

// Whether the calling thread's last close could not confirm that the
// printer took everything.
thread_local bool closeFailed = false;

void enter(const TilloroStream* stream, const OpenAttempt& attempt, const std::string& what) {
    // A print queue sends nothing back: it has no reader.
    std::shared_ptr<Replies> replies =
        attempt.transport == TILLORO_DRIVER_TRANSPORT_QUEUE
            ? nullptr
            : std::make_shared<Replies>(attempt.transport == TILLORO_DRIVER_TRANSPORT_SERIAL);
    // The reader is made before the lock is taken, so other threads wait only for the insert
    // itself.
    std::lock_guard<std::mutex> lock(tableMutex());
    // Assigning through the index replaces an entry already held under this pointer, so a new open
    // does not inherit the name or reader of an earlier one.
    openStreams()[stream] = Link{attempt.transport, attempt.handle, what, std::move(replies)};
}

// Why an open of `what`, through the named entry, failed.
void recordOpenFailure(const std::string& what, bool entryPresent, const char* entry) {
    // The first two cases come before the driver's own reason because the entry cannot have been
    // called in either: a reason the driver still holds would belong to an earlier call.
    if (!driverBound()) {
        const std::string why = bindReport();
        setError(TL_ERROR_NO_DRIVER, "cannot open " + what + ": no printer driver library" +
                                         (why.empty() ? std::string() : " (" + why + ")"));
    } else if (!entryPresent) {
        setError(TL_ERROR_MISSING_ENTRY, "cannot open " + what + ": the printer driver library " +
                                             boundDriverName() + " has no \"" + entry + "\" entry");
    } else if (!recordDriverReason()) {
        setError(TL_ERROR_DRIVER_FAILED,
                 "the printer driver could not open " + what + " (it gives no reason)");
    }
}

// The reason for a read or write of what that fell short.
void recordShortfall(const std::string& what, bool open, int transport, bool reading,
                     bool entryPresent, const char* buffer, int length, int result) {
    const std::string verb = reading ? "reading from " : "writing to ";
    // Tested first because no entry, buffer or length would make a queue readable.
    if (reading && transport == TILLORO_DRIVER_TRANSPORT_QUEUE) {
        setError(TL_ERROR_NOT_SUPPORTED,
                 verb + what + ": a print queue takes jobs and sends nothing back");
    } else if (!entryPresent) {
        setError(TL_ERROR_MISSING_ENTRY, verb + what + ": the printer driver library has no " +
                                             (reading ? "read" : "write") + " entry");
    } else if (!buffer || length <= 0) {
        // The caller's mistakes are named before the driver is asked, since its last reason may
        // come from an earlier call.
        setError(TL_ERROR_BAD_ARGUMENT, verb + what + ": " +
                                            (buffer ? "the length is not positive" : "the buffer is NULL"));
    } else if (!open) {
        setError(TL_ERROR_BAD_ARGUMENT, verb + what + ": the stream is not open");
    } else if (recordDriverReason()) {
        // the driver said why
    } else if (reading && result == 0) {
        setError(TL_ERROR_TIMED_OUT, "nothing arrived from " + what + " in time");
    } else if (!reading && result > 0) {
        // A write of 512 bytes that returns 300 ends here with both numbers in the message; one
        // that returns 0 or -1 gets the general failure below.
        setError(TL_ERROR_TIMED_OUT, verb + what + ": the driver handed over " +
                                         std::to_string(result) + " of " + std::to_string(length) +
                                         " bytes (it gives no reason)");
    } else {
        setError(TL_ERROR_DRIVER_FAILED, verb + what + " failed (the printer driver gives no reason)");
    }
}

std::string jobOn(const std::string& what) {
    return "the job on " + (what.empty() ? std::string("the print queue") : what);
}

}  // namespace

// Returns a copy made under the lock, so it stays usable after another thread closes the stream
// and erases the entry. An exception also gives transport 0, which callers take as not open.
Link linkOf(const TilloroStream* stream) noexcept {
    try {
        std::lock_guard<std::mutex> lock(tableMutex());
        auto found = openStreams().find(stream);
        if (found != openStreams().end()) return found->second;
    } catch (...) {
    }
    return Link{};
}

// Copies only the shared pointer, not the name, and that copy keeps the reader alive after the
// entry is erased. Null for a print queue as well as for a stream that is not open.
std::shared_ptr<Replies> repliesOf(const TilloroStream* stream) noexcept {
    try {
        std::lock_guard<std::mutex> lock(tableMutex());
        auto found = openStreams().find(stream);
        if (found != openStreams().end()) return found->second.replies;
    } catch (...) {
    }
    return nullptr;
}

std::string nameOf(const TilloroStream* stream) {
    const Link link = linkOf(stream);
    // An open stream can have an empty name, when making it failed at the open.
    return link.transport != 0 && !link.what.empty() ? link.what : std::string("the printer");
}

void finishOpenAs(const TilloroStream* stream, const OpenAttempt& attempt,
                  const Stopwatch& watch, const std::string& what) noexcept {
    try {
        if (attempt.handle >= 0) {
            enter(stream, attempt, what);
            clearError();
            debugLog("opened %s (%.1f ms)", what.c_str(), watch.elapsedMs());
            return;
        }
        // Must come before the log line, which prints the message recorded here.
        recordOpenFailure(what, attempt.entryPresent, attempt.entry);
        debugLogFailure("open %s failed: %s (%.1f ms)", what.c_str(), lastErrorMessage(),
                        watch.elapsedMs());
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
}

void recordOpenRefused(int code, const std::string& message) noexcept {
    setError(code, message);
    debugLogFailure("%s", lastErrorMessage());
}

void recordShortTransfer(const TilloroStream* stream, int transport, bool reading,
                         bool entryPresent, const char* buffer, int length, int result) noexcept {
    try {
        // One lookup gives both the open state and the name, so they belong to the same moment.
        // The transport comes from the caller because the table no longer knows it after a close.
        const Link link = linkOf(stream);
        const bool open = link.transport != 0;
        const std::string what = open && !link.what.empty() ? link.what : std::string("the printer");
        recordShortfall(what, open, transport, reading, entryPresent, buffer, length, result);
        const char* verb = reading ? "reading from " : "writing to ";
        // A read that found nothing in time is an ordinary answer, not a failure.
        if (reading && lastError() == TL_ERROR_TIMED_OUT)
            debugLog("%s%s: %d of %d bytes: %s", verb, what.c_str(), result, length,
                     lastErrorMessage());
        else
            debugLogFailure("%s%s: %d of %d bytes: %s", verb, what.c_str(), result, length,
                            lastErrorMessage());
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
}

std::string beginClose(const TilloroStream* stream) noexcept {
    try {
        // Its status watch reads and writes the stream: it ends first.
        if (std::shared_ptr<Replies> replies = repliesOf(stream)) {
            std::function<void()> endWatch;
            {
                std::lock_guard<std::mutex> lock(replies->mutex);
                // Copied under the lock but called after its release, so code that takes this
                // mutex while the watch ends does not wait for this thread.
                endWatch = replies->watch.end;
            }
            if (endWatch) endWatch();
        }
        std::lock_guard<std::mutex> lock(tableMutex());
        // Looked up only now, since the table was unlocked while the watch ended and may have
        // changed; an iterator from before could be invalid.
        auto found = openStreams().find(stream);
        if (found == openStreams().end()) return std::string();
        // Moved out before the erase destroys it. The erase also drops the table's reference to
        // the reader.
        std::string what = std::move(found->second.what);
        openStreams().erase(found);
        return what;
    } catch (...) {
        return std::string();
    }
}

bool finishClose(int transport, int handle, const std::string& what,
                 const Stopwatch& watch) noexcept {
    const auto closeResult = driverExtensions().CloseResult;
    // A driver without the entry is treated as one that answers 1: the last error and closeFailed
    // stay as they are and the result is true. An answer of 0 clears both, while -1 sets
    // closeFailed, records a reason and returns false.
    const int result = closeResult ? closeResult(transport, handle) : 1;
    try {
        if (result != 1) {  // 1: the driver knows nothing of this close
            finishReportedClose(result == 0,
                                "the printer driver could not confirm that the printer (or "
                                "spooler) took everything at the close (it gives no reason)");
        }
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
    if (!what.empty()) debugLog("closed %s (%.1f ms)", what.c_str(), watch.elapsedMs());
    return result != -1;
}

void finishReportedClose(bool ok, const std::string& noReason) noexcept {
    // Set on success too, so an earlier failed close on this thread does not show up as the
    // outcome of this one.
    closeFailed = !ok;
    if (ok) {
        clearError();
    } else if (!recordDriverReason()) {
        setError(TL_ERROR_DRIVER_FAILED, noReason);
    }
}

// After "CloseQueue": cleared when the spooler took the job, why not
// otherwise.
void finishJob(bool submitted, const std::string& what) noexcept {
    try {
        // Going through finishReportedClose makes a job that the spooler did not take count in
        // lastCloseFailed() as well; finishWithdrawal leaves that flag alone.
        finishReportedClose(
            submitted, jobOn(what) + " failed (the printer driver gives no reason)");
        if (submitted)
            debugLog("job on %s submitted", what.c_str());
        else
            debugLogFailure("job on %s failed: %s", what.c_str(), lastErrorMessage());
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
}

// After a withdrawal (result of "AbandonQueue"; canWithdraw false: the job
// was handed over instead).
void finishWithdrawal(bool canWithdraw, int result, const std::string& what) noexcept {
    try {
        if (!canWithdraw) {
            setError(TL_ERROR_MISSING_ENTRY,
                     jobOn(what) + " could not be withdrawn and was handed to the spooler: "
                                   "the printer driver library has no \"AbandonQueue\" entry");
        } else if (result == 0) {
            clearError();
        } else if (!recordDriverReason()) {
            setError(TL_ERROR_DRIVER_FAILED,
                     jobOn(what) + " could not be withdrawn (the printer driver gives no reason)");
        }
        // Reads the message set just above. A job that could not be withdrawn must therefore come
        // with a result other than 0, as AddressStream::abandon does by passing -1.
        debugLog("job on %s %s", what.c_str(), result == 0 ? "withdrawn" : lastErrorMessage());
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
}

bool lastCloseFailed() noexcept { return closeFailed; }

void resetCloseOutcome() noexcept { closeFailed = false; }

// Call it on the thread of the failed driver call and before any other entry call, which could
// replace the reason. Callers use a false result to record their own general text.
bool recordDriverReason() noexcept {
    const auto reason = driverExtensions().GetLastErrorInfo;
    if (!reason) return false;
    char message[1024] = {};
    const int code = reason(message, static_cast<int>(sizeof message));
    // Ends the text even when the driver filled all 1024 bytes without a terminator, so strlen
    // below stays inside the buffer.
    message[sizeof message - 1] = '\0';
    if (code <= TL_ERROR_NONE) return false;
    // A driver may cut its reason to the buffer in the middle of a
    // character: that part is dropped, not shown as U+FFFD.
    try {
        setError(code, std::string(message, withoutCutCharacter(message, std::strlen(message))));
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
    // True even when the text could not be stored: out of memory is then the recorded error, and
    // the caller must not replace it with its general text.
    return true;
}

}  // namespace tilloro::connection

// The spool's worker: sends the jobs in order to the printer and settles
// each by the rule of when a receipt may be sent again:
//   printed      the print confirmation answer arrived;
//   queued       not one byte of it was handed over (the open, the status
//                request or the write failed before any byte went);
//   unknown      anything else (at most once), or queued again (at least once).
#include <algorithm>
#include <chrono>

#include "spool.h"

namespace tilloro::spool {
namespace {

constexpr int kIdleLookMs = 250;       // how often an idle worker looks for jobs of other programs
constexpr int kHeldLookMs = 500;       // how often a held printer is asked again
constexpr int kStatusTimeoutMs = 2000;
constexpr int kFirstBackOffMs = 250;
constexpr int kLongestBackOffMs = 8000;
constexpr int kConfirmSliceMs = 1000;  // the wait for a confirmation is asked in such slices

std::string lastReason() {
    const char* message = TlLastErrorMessage();
    return message && *message ? message : "no reason given";
}

}  // namespace

void Spool::pause(int ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Spool::backOff() {
    backOffMs_ = backOffMs_ == 0 ? kFirstBackOffMs : std::min(backOffMs_ * 2, kLongestBackOffMs);
    pause(backOffMs_);
}

void Spool::closePrinter() {
    if (printer_) TlClose(printer_);
    printer_ = nullptr;
}

void Spool::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (stopping_) break;
        }
        if (!working_) {
            // Another program's worker sends; this one takes over when it stops.
            if (!workerLock_.tryLock()) {
                pause(kIdleLookMs * 2);
                continue;
            }
            recoverLocked();
            working_ = true;
        }
        if (!sendNext()) {
            closePrinter();  // idle: the printer is free for others
            std::unique_lock<std::mutex> hold(mutex_);
            changed_.wait_for(hold, std::chrono::milliseconds(kIdleLookMs));
        }
    }
    closePrinter();
}

// Sends the first queued job; false when there is none.
bool Spool::sendNext() {
    const std::vector<Job> all = jobs();
    const auto next = std::find_if(all.begin(), all.end(), [](const Job& j) { return j.state == kQueued && !j.damaged; });
    if (next == all.end()) return false;
    JobRecord record;
    {
        std::lock_guard<std::mutex> hold(disk_);
        Holding locked(lock_, true);
        readJob(next->file, &record);
    }
    send(*next, record);
    return true;
}

bool Spool::ready(TlPrinterStatus& status, std::string& why) {
    if (status.paperOut == 1) why = "paper out";
    else if (status.coverOpen == 1) why = "cover open";
    else if (status.online == 0) why = "offline";
    else if (status.error == 1) why = "printer error";
    else return true;
    return false;
}

void Spool::notConfirmed(const std::string& id, bool asCopy, const std::string& reason) {
    if (delivery_ == kAtMostOnce)
        change(id, {kSending}, kUnknown, 0, asCopy, "handed over and not confirmed: " + reason);
    else
        change(id, {kSending}, kQueued, 0, asCopy, "handed over and not confirmed, sent again: " + reason);
    closePrinter();
    backOff();
}

void Spool::send(const Job& job, const JobRecord& record) {
    if (!printer_) {
        printer_ = TlOpenUriA(address_.c_str());
        if (!printer_) {
            note(job.id, "waiting for the printer: " + lastReason());
            backOff();
            return;
        }
    }
    // Asked before each job: a connection that died while idle fails here,
    // before any byte of the receipt has gone.
    TlPrinterStatus status;
    TlClearStatus(&status);
    if (TlQueryStatus(printer_, kStatusTimeoutMs, &status) <= 0) {
        note(job.id, "waiting for the printer: its status: " + lastReason());
        closePrinter();
        backOff();
        return;
    }
    std::string why;
    if (!ready(status, why)) {
        note(job.id, "held: " + why);
        pause(kHeldLookMs);
        return;
    }
    const std::uint32_t confirmation = nextConfirmation_++;
    const std::string confirmId = confirmationId(confirmation);
    if (!change(job.id, {kQueued}, kSending, confirmation, record.asCopy, "sending (confirmation " + confirmId + ")")) {
        backOff();  // dropped meanwhile, or the disk failed: nothing sent
        return;
    }
    const std::string bytes =
        (record.asCopy ? std::string(kCopyLine, sizeof kCopyLine - 1) : std::string()) + record.receipt +
        confirmationRequest(confirmId);
    const int length = static_cast<int>(bytes.size());
    const int written = TlWrite(printer_, bytes.data(), length);
    if (written <= 0) {
        change(job.id, {kSending}, kQueued, 0, record.asCopy, "the printer took nothing: " + lastReason());
        closePrinter();
        backOff();
        return;
    }
    if (written < length) {
        notConfirmed(job.id, record.asCopy, "the printer took " + std::to_string(written) + " of " + std::to_string(length) +
                                 " bytes: " + lastReason());
        return;
    }
    // Waits while the printer prints, and for as long as it reports paper
    // out, cover open or offline (it prints the rest once it is ready).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(confirmWaitMs_);
    for (;;) {
        TlClearStatus(&status);
        const int printed = TlWaitPrinted(printer_, confirmId.c_str(), kConfirmSliceMs, &status);
        if (printed == 1) {
            change(job.id, {kSending}, kPrinted, confirmation, record.asCopy, "printed (confirmed)");
            backOffMs_ = 0;
            return;
        }
        if (printed < 0 || TlLastError() != TL_ERROR_TIMED_OUT) {
            notConfirmed(job.id, record.asCopy, lastReason());
            return;
        }
        bool stopping;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping = stopping_;
        }
        if (!ready(status, why) && !stopping) {
            note(job.id, "sent, waiting while the printer reports " + why);
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(confirmWaitMs_);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            notConfirmed(job.id, record.asCopy, "no confirmation within " + std::to_string(confirmWaitMs_) + " ms: " + lastReason());
            return;
        }
    }
}

}  // namespace tilloro::spool

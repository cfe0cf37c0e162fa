/*
 * Runs a background thread that turns a printer's pushed frames, or its answers to polling, into
 * status callbacks. start() checks the stream's link, claims the single watch slot in the shared
 * Replies under its mutex, and launches run(). The loop there reads the line, stores what it
 * learns in the slot and calls back when a flag changed. stop_ is the signal to finish: end() sets
 * it, the loop tests it between steps, and the thread empties the slot before it leaves.
 */
#include "status_watch.h"

#include <chrono>
#include <string>

#include "../diagnostics/last_error.h"
#include "TilloroDriverOptional.h"
#include "printer_status.h"
#include "status_query.h"

namespace tilloro::status {

using Clock = std::chrono::steady_clock;
using diagnostics::setError;

namespace {

constexpr int kReadMs = 100;                           // one read of the watch
constexpr auto kBusyPause = std::chrono::milliseconds(20);  // another read is under way
constexpr auto kPollEvery = std::chrono::seconds(2);        // a printer that pushes nothing
// Shorter than kPollEvery, so a poll that gets no answer is given up before the next one is due.
constexpr auto kPollPatience = std::chrono::milliseconds(1500);

// With a mask of several bits, one set bit is enough: bit(0x08, 0x6C) is 1.
int bit(unsigned char byte, int mask) { return (byte & mask) != 0 ? 1 : 0; }

}  // namespace

// Clears the status first, so fields without a bit here keep no old value. For example, f[0] =
// 0x28 has 0x08 and 0x20 set, which gives online 0 and coverOpen 1.
void decodeFrame(const unsigned char f[4], TlPrinterStatus& s) {
    clear(s);
    s.answered = TL_ANSWERED_PUSHED;
    s.drawer = bit(f[0], 0x04);
    s.online = bit(f[0], 0x08) ? 0 : 1;
    s.coverOpen = bit(f[0], 0x20);
    s.feedButton = bit(f[0], 0x40);
    s.mechanicalError = bit(f[1], 0x04);
    s.autocutterError = bit(f[1], 0x08);
    s.unrecoverableError = bit(f[1], 0x20);
    s.recoverableError = bit(f[1], 0x40);
    // 0x6C is 0x04, 0x08, 0x20 and 0x40 together, so this is 1 whenever one of the four errors
    // above is.
    s.error = bit(f[1], 0x6C);
    s.paperNearEnd = bit(f[2], 0x03);
    s.paperOut = bit(f[2], 0x0C);
}

// True when every flag matches. A state learnt from a push and learnt again from a poll therefore
// counts as unchanged.
bool sameFlags(const TlPrinterStatus& a, const TlPrinterStatus& b) {
    return a.online == b.online && a.drawer == b.drawer && a.feedButton == b.feedButton &&
           a.coverOpen == b.coverOpen && a.paperNearEnd == b.paperNearEnd && a.paperOut == b.paperOut &&
           a.mechanicalError == b.mechanicalError && a.autocutterError == b.autocutterError &&
           a.unrecoverableError == b.unrecoverableError && a.recoverableError == b.recoverableError &&
           a.error == b.error;
}

std::shared_ptr<StatusWatch> StatusWatch::start(TilloroStream& stream, int kinds, TlStatusCallback callback,
                                                void* user) {
    const connection::Link link = connection::linkOf(&stream);
    const std::string what = connection::nameOf(&stream);
    if (link.transport == TILLORO_DRIVER_TRANSPORT_QUEUE) {
        setError(TL_ERROR_NOT_SUPPORTED, what + " has no status to watch: a print queue takes jobs only");
        return nullptr;
    }
    if (link.transport == 0 || !link.replies) {
        setError(TL_ERROR_BAD_ARGUMENT, "cannot watch the status: the stream is not open");
        return nullptr;
    }
    if (!callback) {
        setError(TL_ERROR_BAD_ARGUMENT, "cannot watch the status: the callback is NULL");
        return nullptr;
    }
    if (kinds < 0 || kinds > 15) {
        setError(TL_ERROR_BAD_ARGUMENT, "cannot watch the status: kinds is not a set of TL_PUSH_... bits");
        return nullptr;
    }
    std::shared_ptr<StatusWatch> watch(
        new StatusWatch(stream, link.replies, kinds == 0 ? 15 : kinds, callback, user));
    {
        // One lock covers both the test and the claim, so two threads starting a watch on the same
        // stream cannot both succeed.
        std::lock_guard<std::mutex> lock(link.replies->mutex);
        if (link.replies->watch.on) {
            setError(TL_ERROR_BAD_ARGUMENT, "the status of " + what + " is watched already");
            return nullptr;
        }
        link.replies->watch = connection::Watched{};
        link.replies->watch.on = true;
        // The watch holds the Replies, and the Replies hold this function. A shared pointer here
        // would close that circle and neither would be freed.
        std::weak_ptr<StatusWatch> weak = watch;
        link.replies->watch.end = [weak] {
            if (std::shared_ptr<StatusWatch> w = weak.lock()) w->end(true);
        };
        link.replies->reader.hideFrames(true);
    }
    try {
        std::lock_guard<std::mutex> lock(watch->starting_);  // run() waits for threadId_
        // The thread gets a plain pointer and keeps nothing alive. The destructor joins it, or
        // self_ holds the watch when it is ended from its own callback.
        watch->thread_ = std::thread([w = watch.get()] { w->run(); });
        watch->threadId_ = watch->thread_.get_id();
    } catch (...) {
        // Without a thread nobody would empty the slot, and later watches on this stream would be
        // refused.
        std::lock_guard<std::mutex> lock(link.replies->mutex);
        link.replies->watch = connection::Watched{};
        link.replies->reader.hideFrames(false);
        throw;
    }
    diagnostics::clearError();
    return watch;
}

StatusWatch::StatusWatch(TilloroStream& stream, std::shared_ptr<connection::Replies> replies, int kinds,
                         TlStatusCallback callback, void* user)
    : stream_(stream), replies_(std::move(replies)), kinds_(kinds), callback_(callback), user_(user) {}

// A thread cannot join itself, so on the watch's own thread it is detached; elsewhere end() waits
// for it.
StatusWatch::~StatusWatch() {
    if (thread_.joinable()) {
        if (onWatchThread())
            thread_.detach();
        else
            end(false);
    }
}

// On the watch's own thread this sets the flags and returns, because run() is still below it on
// the stack. From another thread it returns after run() has finished.
void StatusWatch::end(bool streamGoing) {
    if (onWatchThread()) {
        if (streamGoing) streamGoing_ = true;
        stop_ = true;
        return;
    }
    stop_ = true;
    // Of two threads ending the watch at once, the second waits here and then finds nothing left
    // to join.
    std::lock_guard<std::mutex> lock(ending_);
    if (thread_.joinable()) thread_.join();
}

void StatusWatch::keepAliveUntilThreadEnds(std::shared_ptr<StatusWatch> self) { self_ = std::move(self); }

// Returns whether the watch should go on. stop_ is tested again after the callback because the
// callback may have ended the watch.
bool StatusWatch::tell(int event, const TlPrinterStatus& status) {
    if (stop_) return false;
    callback_(event, &status, user_);
    return !stop_;
}

// The empty locked block waits until start() has stored threadId_; before that, onWatchThread()
// would give the wrong answer inside a callback.
void StatusWatch::run() {
    { std::lock_guard<std::mutex> started(starting_); }
    connection::ReplyLine line(stream_);
    const std::string what = connection::nameOf(&stream_);
    const bool serial = line.link().transport == TILLORO_DRIVER_TRANSPORT_SERIAL;
    TlPrinterStatus last;
    clear(last);
    // Makes the first status count as new even when its flags equal those of the cleared last.
    bool told = false;
    bool failed = false;

    // What the printer said now: kept for TlQueryStatus, told when new.
    auto learnt = [&](const TlPrinterStatus& s, int answers) {
        {
            // The lock is released before tell(), so a callback that needs the same mutex does not
            // deadlock.
            std::lock_guard<std::mutex> lock(replies_->mutex);
            replies_->watch.known = true;
            replies_->watch.status = s;
            replies_->watch.answers = answers;
        }
        if (told && sameFlags(s, last)) return true;
        told = true;
        last = s;
        return tell(TL_STATUS_CHANGED, s);
    };
    auto enable = [&](int kinds) {
        // The last byte is the set of kinds: 15 sends 1D 61 0F, and 0 turns the pushes off.
        const char request[3] = {0x1d, 0x61, static_cast<char>(kinds)};
        return line.send(request, 3);
    };

    // Counted before the first request, so a reset that slips in between is noticed and the
    // request is repeated.
    std::uint64_t resetsSeen = line.withReader([](ResponseReader& r) { return r.resets(); });
    bool pushed = false;
    Clock::time_point pollAt = Clock::now() + kPollEvery;
    Clock::time_point polledAt;
    std::unique_ptr<StatusQuery> poll;
    failed = !enable(kinds_);
    while (!failed && !stop_) {
        const int n = line.tryPump(kReadMs);
        // No continue here: another reader may have brought in frames, and they are taken below.
        if (n == -2) std::this_thread::sleep_for(kBusyPause);
        if (n == -1) failed = true;
        if (stop_ || failed) break;

        std::uint64_t resets = 0;
        // The reset count and the frames are taken in one visit to the reader, so they belong to
        // the same moment.
        std::deque<PushedFrame> frames = line.withReader([&](ResponseReader& r) {
            resets = r.resets();
            return r.takeFrames();
        });
        bool going = true;
        for (const PushedFrame& f : frames) {
            // Among bytes it did not understand, a frame counts on a serial
            // line only (where they mean a wrong baud rate): over TCP or
            // USB nothing garbles the bytes, and a program's own data may
            // come just before a frame.
            if (!f.understood && serial) continue;
            // One accepted frame ends the polling until the next reset, and a poll in progress is
            // dropped.
            pushed = true;
            poll.reset();
            TlPrinterStatus s;
            decodeFrame(f.bytes, s);
            if (!(going = learnt(s, 4))) break;
        }
        if (!going) break;
        if (resets != resetsSeen) {  // the printer may have forgotten GS a
            resetsSeen = resets;
            if (!enable(kinds_)) failed = true;
            // The printer has to prove again that it pushes; if no frame comes within kPollEvery,
            // polling takes over.
            pushed = false;
            pollAt = Clock::now() + kPollEvery;
            continue;
        }
        if (pushed) continue;

        const Clock::time_point now = Clock::now();
        if (!poll && now >= pollAt) {
            poll.reset(new StatusQuery(line));
            polledAt = now;
            if (!poll->start()) failed = true;
            continue;
        }
        // giveUp() keeps a partly answered query as Answered, so a printer that answers only some
        // requests still yields a status. A query with no usable answer tells nothing and is not
        // taken for a lost connection.
        if (poll && (poll->advance() || now - polledAt >= kPollPatience)) {
            poll->giveUp();
            if (poll->state() == StatusQuery::State::Answered) {
                const TlPrinterStatus s = poll->status();
                if (!learnt(s, poll->answered())) break;
            }
            poll.reset();
            // Counted from the start of the poll, not its end: one begun at 2.0 s and given up at
            // 3.5 s is followed by the next at 4.0 s.
            pollAt = polledAt + kPollEvery;
        }
    }
    poll.reset();

    const bool going = streamGoing_;
    if (!failed && !going) enable(0);
    {
        // The slot is emptied before the disconnection is told, so by then start() no longer finds
        // this watch in it.
        std::lock_guard<std::mutex> lock(replies_->mutex);
        replies_->watch = connection::Watched{};
        replies_->reader.hideFrames(false);
    }
    if (failed && !stop_) {
        std::string how = connection::recordDriverReason() ? diagnostics::lastErrorMessage() : std::string();
        // rfind from position 0 is a prefix test. With the name "COM3", the reason "COM3: timed
        // out" ends up as "COM3: the connection was lost: timed out".
        if (how.rfind(what + ": ", 0) == 0) how.erase(0, what.size() + 2);  // named once
        if (!how.empty()) how = ": " + how;
        setError(TL_ERROR_DISCONNECTED, what + ": the connection was lost" + how);
        TlPrinterStatus unknown;
        clear(unknown);
        tell(TL_STATUS_DISCONNECTED, unknown);
    }
    // Detached first, because destroying a joinable std::thread terminates the program. The watch
    // may be freed as keep goes out of scope, so no member may be used after this.
    if (std::shared_ptr<StatusWatch> keep = std::move(self_)) thread_.detach();  // freed here
}

}  // namespace tilloro::status

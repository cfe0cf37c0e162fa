// The rules of a printer connection over a stream socket, written once for
// every kind of socket and platform over the interface of stream_socket.h.
#include "stream_port.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "bounded_io.h"
#include "deadline.h"
#include "last_error.h"
#include "printer_description.h"

namespace tilloro::driver {

void setStreamError(const PeerName& name, const char* doing, int error) {
    setLastError(codeForSystemError(error),
                 name.what + ": " + doing + " failed: " + systemErrorText(error));
}

namespace {

using net::SocketResult;
using net::StreamSocket;

// How often a wait looks at the socket's unacknowledged count, to see
// whether the printer is still taking bytes while there is no room yet.
constexpr int kProgressCheckMs = 50;

// How often a write held back by the port's own bound on outstanding
// bytes (SendLimits::boundByOutstanding) looks whether the printer
// acknowledged some: at most 64 KiB per look caps such a connection at
// about 13 MB/s.
constexpr int kBoundedCheckMs = 5;

// Writes shorter than this coalesce while they follow each other.
constexpr int kCoalesceBelowBytes = 16 << 10;

int sleepFor(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

// Notices the printer taking bytes of ours: the socket's count of
// unacknowledged bytes going down. Where the socket cannot count, no
// progress is ever seen and waits are bounded by the plain timeout.
class ProgressWatch {
public:
    using Handed = std::atomic<std::uint64_t>;
    ProgressWatch(StreamSocket& socket, const Handed& handed)
        : socket_(socket), handed_(handed), outstanding_(count()) {}

    // True while there is something whose going would count as progress.
    bool watching() const { return outstanding_ > 0; }

    // The longest single wait before looking again.
    int slice(int remainingMs) const {
        return watching() && remainingMs > kProgressCheckMs ? kProgressCheckMs : remainingMs;
    }

    // True if some of the outstanding bytes went since the last look.
    bool progressed() {
        const long now = count();
        const bool took = now >= 0 && now < outstanding_;
        if (now >= 0 || outstanding_ < 0) outstanding_ = now;
        lostSight_ = now < 0 && outstanding_ >= 0;
        return took;
    }

    // The bytes not acknowledged at the last look that could tell (-1:
    // none could).
    long outstanding() const { return outstanding_; }

    // True if the socket could count before and the last look could not
    // (a Windows connection whose report stops once both sides closed).
    bool lostSight() const { return lostSight_; }

private:
    long count() const { return socket_.outstandingBytes(handed_.load(std::memory_order_relaxed)); }

    StreamSocket& socket_;
    const Handed& handed_;
    long outstanding_;
    bool lostSight_ = false;
};

class StreamPort final : public Port {
public:
    StreamPort(std::unique_ptr<StreamSocket> socket, const net::StreamTraits& traits, int timeoutMs,
               PeerName name)
        : socket_(std::move(socket)), traits_(traits), timeoutMs_(timeoutMs), name_(std::move(name)) {}
    StreamPort(const StreamPort&) = delete;
    StreamPort& operator=(const StreamPort&) = delete;

    // Runs when the last user lets go: after finish() (the close entry),
    // or at exit without it. A plain close there hands what is still
    // queued to the system, which goes on sending it, and waits for
    // nothing: a program's exit must not wait on printers. The socket
    // closes as the member goes.
    ~StreamPort() override {
        if (!closing_.load(std::memory_order_relaxed)) {
            holdSegments(false);
            dropPendingInput();  // unread input would make the close a reset
        }
    }

    // The close: ends the job gracefully (closeGracefully) and says whether
    // the printer acknowledged all of it. A write still waiting in another
    // thread fails at once, and no call after this one sends anything.
    // The socket itself is closed by the destructor, once no call is
    // using it any more.
    int finish() override {
        closing_.store(true, std::memory_order_relaxed);
        return closeGracefully();
    }

    int read(char* buffer, int length) override { return readWithin(buffer, length, timeoutMs_); }

    int readWithin(char* buffer, int length, int timeoutMs) override;

    int write(const char* data, int length) override;

private:
    // How the printer's side stood when the close last looked.
    enum class Peer { Open, Closed, Failed };

    int receiveWithin(char* buffer, int length, int timeoutMs, io::Ending* ending, int* error);

    // While a read waits for an answer, nothing on the socket is held back:
    // the request it waits for, and anything another thread writes
    // meanwhile, leave at once. (Taking the hold off sends what waits, but
    // what the kernel cannot send at that moment goes later under the
    // socket's mode then; a writer thread holding segments again would
    // keep the end of a request back for up to 200 ms.)
    class ReadInProgress {
    public:
        explicit ReadInProgress(StreamPort& port) : port_(port) {
            if (!port_.traits_.coalesceSmallWrites) return;
            std::lock_guard<std::mutex> lock(port_.modeMutex_);
            ++port_.readsInProgress_;
            port_.setHolding(false);
        }
        ~ReadInProgress() {
            if (!port_.traits_.coalesceSmallWrites) return;
            std::lock_guard<std::mutex> lock(port_.modeMutex_);
            --port_.readsInProgress_;
        }
        ReadInProgress(const ReadInProgress&) = delete;
        ReadInProgress& operator=(const ReadInProgress&) = delete;

    private:
        StreamPort& port_;
    };

    // Switches between sending every write at once and holding partial
    // segments back for the writes that follow; never holds while a read
    // waits or once the close has begun. The mode is decided and set under
    // one lock, so the recorded mode stays true to the socket when a reader
    // and a writer switch at the same time; only a change of mode costs a
    // system call.
    void holdSegments(bool hold) {
        if (!traits_.coalesceSmallWrites) return;
        std::lock_guard<std::mutex> lock(modeMutex_);
        setHolding(hold && readsInProgress_ == 0 && !closing_.load(std::memory_order_relaxed));
    }

    void setHolding(bool hold) {  // under modeMutex_
        if (holding_ != hold && socket_->holdPartialSegments(hold)) holding_ = hold;
    }

    void writeFailed(io::Ending ending, int sent, int error) {
        if (closing_.load(std::memory_order_relaxed)) {
            setLastError(TL_ERROR_DISCONNECTED,
                         name_.what + ": the stream was closed while this write waited");
        } else if (ending == io::Ending::TimedOut) {
            setLastError(TL_ERROR_TIMED_OUT,
                         tilloro::address::tookNoDataReason("the printer", timeoutMs_,
                                                            name_.statusAddress) +
                             acceptedBeforeStop(sent));
        } else {
            remember(error);
            if (codeForSystemError(error) == TL_ERROR_DISCONNECTED)
                forgotten(sent, error);
            else
                setStreamError(name_, "sending", error);
        }
    }

    // A write the peer answered with a reset (or that met a connection it
    // ended before): it no longer knows the connection (a printer that
    // restarted does so). What it took before is known only as far as the
    // socket counts it; none of it is vouched for.
    void forgotten(int sent, int error) {
        const long outstanding = socket_->outstandingBytes(handed_.load(std::memory_order_relaxed));
        const PeerWords& words = name_.words;
        std::string lost;
        if (outstanding > 0)
            lost = "the last " + std::to_string(outstanding) + " bytes written were not " + words.took +
                   " and may not have printed";
        else if (outstanding < 0)
            lost = "nothing written on this connection is known to have reached it";
        else
            lost = "it had " + std::string(words.took) + " every byte before this write";
        setLastError(TL_ERROR_DISCONNECTED,
                     name_.what + " ended the connection (" + systemErrorText(error) +
                         ") while this write was sent: it no longer knows the connection (has it "
                         "restarted?); " + lost + "; " +
                         (sent > 0 ? std::to_string(sent) + " bytes of this write were handed over"
                                   : "none of this write was handed over"));
    }

    // Keeps the first failure a read or write met (a reset): the close
    // reports it at once, whichever call saw it first.
    void remember(int error) {
        int none = 0;
        if (error != 0) failure_.compare_exchange_strong(none, error, std::memory_order_relaxed);
    }

    // What the local socket took of a write that stopped: it queues bytes
    // the printer may never have read.
    static std::string acceptedBeforeStop(int sent) {
        if (sent <= 0) return std::string();
        return "; the connection accepted " + std::to_string(sent) +
               " bytes of this write, not all of which need have reached the printer";
    }

    // One send, within the send limits; a failure leaves its system error
    // in error.
    auto sender(int& error) {
        return [this, &error](const char* bytes, int count) {
            if (closing_.load(std::memory_order_relaxed)) return io::kFailed;
            const net::SendLimits& limits = traits_.limits;
            const long outstanding =
                limits.boundByOutstanding
                    ? socket_->outstandingBytes(handed_.load(std::memory_order_relaxed))
                    : -1;
            const int allowed = net::sendAllowance(limits, outstanding);
            if (allowed <= 0) return io::kNotReady;
            const SocketResult r = socket_->send(bytes, std::min(count, allowed));
            if (r.count > 0) {
                handed_.fetch_add(static_cast<std::uint64_t>(r.count), std::memory_order_relaxed);
                return r.count;
            }
            if (r.count == 0 || r.wouldBlock) return io::kNotReady;
            error = r.error;
            return io::kFailed;
        };
    }

    // No room yet: wait for room, but a printer that is reading what was
    // sent already is progress too, even before room appears. Where the
    // port itself bounds what is outstanding, "room" is the printer
    // acknowledging bytes, which only the progress check sees. A close in
    // another thread ends the wait within one progress check.
    auto writableWait(int& error) {
        return [this, &error](int waitMs) {
            ProgressWatch watch(*socket_, handed_);
            Deadline deadline(waitMs);
            for (;;) {
                const int slice = std::min(watch.slice(deadline.remainingMs()), kProgressCheckMs);
                int ready = 0;
                if (traits_.limits.boundByOutstanding && watch.watching()) {
                    ready = sleepFor(std::min(slice, kBoundedCheckMs));
                } else {
                    const SocketResult r = socket_->wait(true, slice);
                    if (r.failed()) error = r.error;
                    ready = r.failed() ? -1 : r.count;
                }
                if (closing_.load(std::memory_order_relaxed)) return -1;
                if (ready != 0) return ready;
                if (watch.watching() && watch.progressed()) return io::kProgressed;
                if (deadline.expired()) return 0;
            }
        };
    }

    Peer discardInput(const Deadline& deadline, int* error);
    void dropPendingInput();
    int closeGracefully();
    int closeOutcome(Peer peer, long outstanding, int error);

    static std::string lostPart(long outstanding) {
        return outstanding > 0 ? "the last " + std::to_string(outstanding) + " bytes of the job"
                               : "the end of the job";
    }

    const std::unique_ptr<StreamSocket> socket_;
    const net::StreamTraits traits_;
    const int timeoutMs_;
    const PeerName name_;
    std::mutex modeMutex_;
    bool holding_ = false;     // the socket holds partial segments; under modeMutex_
    int readsInProgress_ = 0;  // reads waiting now; under modeMutex_
    std::atomic<bool> closing_{false};  // the close has begun: nothing more is sent
    std::atomic<std::uint64_t> handed_{0};  // bytes handed to the socket in all
    std::atomic<int> failure_{0};  // the system error the first failed read or write met
    std::atomic<bool> reading_{false};  // a read waits in the receive (receiveWithin)
    int receiveTimeoutMs_ = 0;          // the socket's receive timeout; only while reading_
    // Whether the last call was a write. Shared by a reader and a writer
    // thread it only steers when to coalesce; holding_ stays exact.
    std::atomic<bool> followsWrite_{false};
};

// The first write after a read (a status request, or the start of a
// job) leaves at once; from the second small write in a row on, the
// socket holds partial segments until the next read, a large write or
// the close sends what waits. So a request-and-answer loop never
// switches modes, a job written in small pieces leaves in full
// segments, and nothing here waits for an acknowledgement. A large
// write is full segments already: holding its tail back gains nothing,
// and Linux can then miss the wake-up for room under the unsent limit
// (a wait would run to its progress check, 50 ms).
int StreamPort::write(const char* data, int length) {
    if (length >= kCoalesceBelowBytes)
        holdSegments(false);
    else if (followsWrite_.load(std::memory_order_relaxed))
        holdSegments(true);
    if (!followsWrite_.load(std::memory_order_relaxed))
        followsWrite_.store(true, std::memory_order_relaxed);
    io::Ending ending = io::Ending::Done;
    int error = 0;
    const int sent =
        io::writeAll(data, length, timeoutMs_, sender(error), writableWait(error), &ending);
    if (sent < length) writeFailed(ending, sent, error);
    return sent;
}

int StreamPort::readWithin(char* buffer, int length, int timeoutMs) {
    ReadInProgress reading(*this);  // a request written just before must leave now
    if (followsWrite_.load(std::memory_order_relaxed))
        followsWrite_.store(false, std::memory_order_relaxed);
    int error = 0;
    auto tryReceive = [this, &error](char* bytes, int count) {
        const SocketResult r = socket_->receive(bytes, count);
        if (r.count > 0) return r.count;
        if (r.count == 0) return io::kClosed;
        if (r.wouldBlock) return io::kNotReady;
        error = r.error;
        return io::kFailed;
    };
    auto waitReadable = [this, &error](int waitMs) {
        const SocketResult r = socket_->wait(false, waitMs);
        if (r.failed()) error = r.error;
        return r.failed() ? -1 : r.count;
    };
    io::Ending ending = io::Ending::Done;
    int got = 0;
    if (traits_.receiveWithTimeout && timeoutMs > 0 &&
        !reading_.exchange(true, std::memory_order_acquire)) {
        got = receiveWithin(buffer, length, timeoutMs, &ending, &error);
        reading_.store(false, std::memory_order_release);
    } else {  // no timeout, or another thread is reading: wait, then receive
        got = io::readSome(buffer, length, timeoutMs, tryReceive, waitReadable, &ending,
                           io::First::Wait);
    }
    if (got < 0) {
        if (ending == io::Ending::Closed) {
            setLastError(TL_ERROR_DISCONNECTED, name_.what + " closed the connection");
        } else {
            remember(error);
            setStreamError(name_, "reading", error);
        }
    }
    return got;
}

// A read that waits in the receive itself (receiveWithTimeout), under the
// read rules of bounded_io.h. The socket's receive timeout is set only
// when it differs from the last one; one reader at a time (reading_) uses
// it, so no other reader's timeout can stretch this one's wait.
int StreamPort::receiveWithin(char* buffer, int length, int timeoutMs, io::Ending* ending,
                              int* error) {
    Deadline deadline(timeoutMs);
    for (int waitMs = timeoutMs;;) {
        if (waitMs != receiveTimeoutMs_) {
            const SocketResult set = socket_->setReceiveTimeout(waitMs);
            if (set.failed()) {
                *error = set.error;
                *ending = io::Ending::Failed;
                return -1;
            }
            receiveTimeoutMs_ = waitMs;
        }
        const SocketResult r = socket_->receiveWaiting(buffer, length);
        if (r.count > 0) return r.count;
        if (r.count == 0) {
            *ending = io::Ending::Closed;
            return -1;
        }
        if (!r.wouldBlock && !r.interrupted) {
            *error = r.error;
            *ending = io::Ending::Failed;
            return -1;
        }
        waitMs = deadline.remainingMs();
        if (waitMs == 0) {
            *ending = io::Ending::TimedOut;
            return 0;
        }
    }
}

// Reads and drops what the printer has sent, until nothing more is there
// or the deadline passes (a printer may send without pause).
StreamPort::Peer StreamPort::discardInput(const Deadline& deadline, int* error) {
    char scratch[4096];
    do {
        const SocketResult r = socket_->receive(scratch, sizeof scratch);
        if (r.count == 0) return Peer::Closed;
        if (r.wouldBlock) return Peer::Open;
        if (r.failed()) {
            *error = r.error;
            return Peer::Failed;
        }
    } while (!deadline.expired());
    return Peer::Open;
}

// Drops what input is there now, without waiting (at most 1 MiB: a
// printer that sends without pause gets its reset).
void StreamPort::dropPendingInput() {
    char scratch[4096];
    for (int i = 0; i < 256 && socket_->receive(scratch, sizeof scratch).count > 0; ++i) {
    }
}

// A plain close with unread input makes TCP send a reset, and a reset can
// destroy the end of the job still on its way to the printer. So: drop
// pending input, announce the end of the job, let the printer read it all
// and close its side, and only then close. Every step is bounded by one
// deadline of the I/O timeout, which restarts only while the printer keeps
// taking bytes of the job, never for its input. Returns 0 when the printer
// acknowledged every byte of the job, -1 with the reason recorded when it
// did not or that cannot be told.
int StreamPort::closeGracefully() {
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        setHolding(false);
    }
    // A read or write met a reset already: no acknowledgement can come
    // any more, so waiting for one would only take the whole timeout.
    const int failed = failure_.load(std::memory_order_relaxed);
    if (failed != 0) return closeOutcome(Peer::Failed, ProgressWatch(*socket_, handed_).outstanding(), failed);
    Deadline deadline(timeoutMs_);
    int error = 0;
    Peer peer = discardInput(deadline, &error);
    if (peer == Peer::Open) socket_->shutdownSend();
    ProgressWatch watch(*socket_, handed_);
    while (peer == Peer::Open && !deadline.expired()) {
        const int slice = watch.slice(deadline.remainingMs());
        const SocketResult ready = socket_->wait(false, slice);
        if (ready.failed()) {
            peer = Peer::Failed;
            error = ready.error;
        } else if (ready.count > 0) {
            peer = discardInput(Deadline(slice), &error);
        }
        if (watch.watching() && watch.progressed()) deadline = Deadline(timeoutMs_);
    }
    // The printer closed its side; the last acknowledgements may still be
    // on their way (or it closed without reading, and they never come).
    while (peer == Peer::Closed && watch.watching() && !watch.lostSight() && !deadline.expired()) {
        sleepFor(std::min(deadline.remainingMs(), 10));
        if (watch.progressed()) deadline = Deadline(timeoutMs_);
    }
    watch.progressed();  // the last word on what is outstanding
    // A read or write in another thread may have met the reset meanwhile.
    const int lateFailure = failure_.load(std::memory_order_relaxed);
    if (peer != Peer::Failed && lateFailure != 0) {
        peer = Peer::Failed;
        error = lateFailure;
    }
    if (peer == Peer::Closed && watch.outstanding() > 0 && watch.lostSight()) {
        setLastError(TL_ERROR_IO, name_.what + " closed the connection: the job was handed over; "
                                               "the printer's acknowledgement could not be read");
        return -1;
    }
    return closeOutcome(peer, watch.outstanding(), error);
}

// 0 when the printer acknowledged everything and did not reset the
// connection (it may have kept it open), -1 with the reason. A reset at
// the close fails it even after every byte was acknowledged: a printer
// resets when it closes with input unread, and what its TCP acknowledged
// may be part of that.
int StreamPort::closeOutcome(Peer peer, long outstanding, int error) {
    const std::string timeout = std::to_string(timeoutMs_) + " ms";
    const PeerWords& words = name_.words;
    if (peer == Peer::Failed) {
        if (traits_.resetMeansUnread) outstanding = -1;  // what it dropped, not what it read
        const int code = codeForSystemError(error);
        const std::string ended =
            name_.what + " ended the connection (" + systemErrorText(error) + ") ";
        setLastError(code == TL_ERROR_IO ? TL_ERROR_DISCONNECTED : code,
                     outstanding == 0
                         ? ended + "at the close, after " + words.tookEveryByte +
                               ": the end of the job may have been dropped unread"
                         : ended + "before it " + words.took + " " + lostPart(outstanding) +
                               ": it may not have printed");
        return -1;
    }
    if (outstanding == 0) return 0;
    const bool unread = outstanding > 0 || traits_.unknownMeansUnread;
    if (!unread && peer == Peer::Closed) return 0;  // it read to our end, then closed
    const std::string lost = lostPart(outstanding);
    if (peer == Peer::Closed)
        setLastError(TL_ERROR_DISCONNECTED, name_.what + " closed the connection before it " +
                                                words.took + " " + lost + ": it may not have printed");
    else if (unread)
        setLastError(TL_ERROR_TIMED_OUT, name_.what + " took nothing more for " + timeout +
                                             " at the close and did not " + words.take + " " + lost +
                                             ": is it out of paper, open or offline?");
    else
        setLastError(TL_ERROR_TIMED_OUT,
                     name_.what + " did not end the connection within " + timeout +
                         " of the close, and this system cannot tell whether it took " + lost);
    return -1;
}

}  // namespace

PortPtr makeStreamPort(std::unique_ptr<net::StreamSocket> socket, const net::StreamTraits& traits,
                       int timeoutMs, PeerName name) {
    return PortPtr(new (std::nothrow)
                       StreamPort(std::move(socket), traits, timeoutMs, std::move(name)));
}

}  // namespace tilloro::driver

// Each open stream's response reader (status/response_reader.h), and the
// ways bytes pass through it: the program's reads and writes, which it
// observes (a read is served from what the library read and left
// queued, first), and the library's own reads for its requests (ReplyLine),
// which it keeps.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "../status/response_reader.h"
#include "TilloroApi.h"
#include "connection.h"

namespace tilloro::connection {

// What a status watch on the stream (status/status_watch.h) has learnt,
// for TlQueryStatus; under Replies::mutex.
struct Watched {
    bool on = false;
    bool known = false;       // status holds what the printer last said
    int answers = 0;          // what TlQueryStatus returns for it
    TlPrinterStatus status{};
    std::function<void()> end;  // ends the watch (the stream closes)
};

// A stream's reader and the locks its users share. mutex guards the
// reader and the watch state; reading serialises the driver reads whose
// bytes the reader keeps, so that they reach it in the order they came
// (taken before mutex, never while it is held).
struct Replies {
    explicit Replies(bool serialLine) : reader(serialLine) {}
    std::mutex mutex;
    std::mutex reading;
    std::atomic<int> waitingToRead{0};  // threads waiting for `reading`: the watch lets them first
    status::ResponseReader reader;
    Watched watch;
};

// Holds a stream's `reading` lock, counted while it waits for it.
class ReadTurn {
public:
    explicit ReadTurn(Replies& replies) : replies_(replies) {
        ++replies_.waitingToRead;
        replies_.reading.lock();
        --replies_.waitingToRead;
    }
    ~ReadTurn() { replies_.reading.unlock(); }
    ReadTurn(const ReadTurn&) = delete;
    ReadTurn& operator=(const ReadTurn&) = delete;

private:
    Replies& replies_;
};

// The reader of an open stream of ours; null for a closed or foreign one.
std::shared_ptr<Replies> repliesOf(const TilloroStream* stream) noexcept;

// Whether this thread is reading for the library (ReplyLine on a driver
// without "ReadWithin"): the stream's read then goes straight to the
// driver and leaves the reader alone, which the line feeds itself.
bool readingForLibrary() noexcept;

// A stream's read: queued bytes first, without a driver call; otherwise
// driverRead(), whose bytes the reader observes.
//
// While a status watch is on, the driver's bytes are fed to the reader
// first and the read returns what the watch does not consume: a read that
// brought only pushed frames (or the watch's answers) reads again.
template <class DriverRead>
int readThrough(const TilloroStream* stream, char* buffer, int length, DriverRead driverRead) {
    std::shared_ptr<Replies> replies = readingForLibrary() ? nullptr : repliesOf(stream);
    bool watched = false;
    if (replies && buffer && length > 0) {
        std::lock_guard<std::mutex> lock(replies->mutex);
        const int queued = replies->reader.take(buffer, length);
        if (queued > 0) return queued;
        watched = replies->watch.on;
    }
    if (watched) {
        for (int reads = 0;; ++reads) {
            ReadTurn turn(*replies);
            const int result = driverRead();
            std::lock_guard<std::mutex> lock(replies->mutex);
            if (result < 0) return result;
            if (result == 0) {  // what was held back as a frame may be the program's
                replies->reader.quiet();
                return replies->reader.take(buffer, length);
            }
            replies->reader.feed(buffer, static_cast<size_t>(result < length ? result : length), true);
            const int mine = replies->reader.take(buffer, length);
            if (mine > 0 || reads >= 64) return mine;
        }
    }
    const int result = driverRead();
    // A driver may count more than it filled, or anything for a length
    // that is not positive: the reader sees only what fits the buffer.
    if (replies && buffer && result >= 0 && length > 0) {
        std::lock_guard<std::mutex> lock(replies->mutex);
        if (result > 0)
            replies->reader.feed(buffer, static_cast<size_t>(result < length ? result : length), false);
        else
            replies->reader.quiet();
    }
    return result;
}

// Reads, without waiting, what the printer has sent before a write that
// carries a confirmation request, so that an answer already on its way
// (to an earlier request with the same id) is known to be older than it.
void readBeforeRequest(const TilloroStream* stream, Replies& replies) noexcept;

// A stream's write, numbered for the reader, which notes the
// confirmation requests in what the driver took.
template <class DriverWrite>
int writeThrough(const TilloroStream* stream, const char* data, int length, DriverWrite driverWrite) {
    std::shared_ptr<Replies> replies = repliesOf(stream);
    std::uint64_t number = 0;
    if (replies) {
        bool request;
        {
            std::lock_guard<std::mutex> lock(replies->mutex);
            request = replies->reader.carriesRequest(data, length);
        }
        if (request) readBeforeRequest(stream, *replies);
        std::lock_guard<std::mutex> lock(replies->mutex);
        number = replies->reader.beginWrite();
    }
    const int result = driverWrite();
    if (replies && result > 0) {
        std::lock_guard<std::mutex> lock(replies->mutex);
        replies->reader.wrote(number, data, result < length ? result : length);
    }
    return result;
}

// The library's side of a stream: its requests written through the
// stream, and its reads, bounded where the driver can ("ReadWithin"),
// fed to the stream's reader. A stream that is not one of ours gets a
// reader for the line's life.
class ReplyLine {
public:
    explicit ReplyLine(TilloroStream& stream);

    // Writes a request; true when all of it went.
    bool send(const char* bytes, int length);
    // One read waiting at most ms where the driver can bound it (else the
    // stream's own I/O timeout), its bytes kept by the reader. The count,
    // 0 when nothing came, -1 when the connection failed.
    int pump(int ms);
    // pump when no other read of the stream is under way or waiting; -2
    // otherwise.
    int tryPump(int ms);
    // Reads what is waiting already, without waiting, within ms in all.
    void drain(int ms);
    // Whether reads are bounded by the time given.
    bool bounded() const { return bounded_; }

    // The reader, under its lock: fn(status::ResponseReader&).
    template <class Fn>
    auto withReader(Fn fn) {
        std::lock_guard<std::mutex> lock(replies_->mutex);
        return fn(replies_->reader);
    }

    const Link& link() const { return io_; }
    TilloroStream& stream() { return stream_; }

private:
    TilloroStream& stream_;
    Link io_;
    std::shared_ptr<Replies> replies_;
    bool ownReader_;  // a stream not of ours: the line numbers its writes itself
    bool bounded_;
};

}  // namespace tilloro::connection

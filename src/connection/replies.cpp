#include "replies.h"

#include <chrono>

#include "../driver/driver_table.h"
#include "TilloroApi.h"

namespace tilloro::connection {

namespace {

thread_local bool libraryReading = false;

// Marks this thread as reading for the library while it lives.
class LibraryRead {
public:
    LibraryRead() : was_(libraryReading) { libraryReading = true; }
    ~LibraryRead() { libraryReading = was_; }
    LibraryRead(const LibraryRead&) = delete;
    LibraryRead& operator=(const LibraryRead&) = delete;

private:
    bool was_;
};

}  // namespace

bool readingForLibrary() noexcept { return libraryReading; }

namespace {

bool canBound(const Link& io) {
    return driverExtensions().ReadWithin != nullptr && io.transport != 0 && io.handle >= 0;
}

// What a read of up to size bytes brought (n), fed to the reader as the
// library's; a driver that counts more than it filled filled the buffer.
int keep(Replies& replies, const char* buffer, int size, int n) {
    if (n > size) n = size;
    std::lock_guard<std::mutex> lock(replies.mutex);
    if (n > 0)
        replies.reader.feed(buffer, static_cast<size_t>(n), true);
    else if (n == 0)
        replies.reader.quiet();
    return n;
}

// One read bounded by ms through "ReadWithin", kept by the reader.
int readWithin(const Link& io, Replies& replies, int ms) {
    ReadTurn turn(replies);
    char buffer[512];
    const int n = driverExtensions().ReadWithin(io.transport, io.handle, buffer, sizeof buffer, ms > 0 ? ms : 0);
    return keep(replies, buffer, sizeof buffer, n);
}

}  // namespace

void readBeforeRequest(const TilloroStream* stream, Replies& replies) noexcept {
    try {
        const Link io = linkOf(stream);
        if (!canBound(io)) return;
        // Each read records its outcome for the thread; the write's own
        // outcome follows.
        for (int reads = 0; reads < 64 && readWithin(io, replies, 0) > 0; ++reads) {
        }
    } catch (...) {
    }
}

ReplyLine::ReplyLine(TilloroStream& stream)
    : stream_(stream),
      io_(linkOf(&stream)),
      replies_(io_.replies ? io_.replies
                           : std::make_shared<Replies>(io_.transport == TILLORO_DRIVER_TRANSPORT_SERIAL)),
      ownReader_(!io_.replies),
      bounded_(canBound(io_)) {}

bool ReplyLine::send(const char* bytes, int length) {
    if (ownReader_) withReader([](status::ResponseReader& r) { return r.beginWrite(); });
    return stream_.write(bytes, length) == length;
}

int ReplyLine::pump(int ms) {
    if (bounded_) return readWithin(io_, *replies_, ms);
    // One byte: a driver whose read waits to fill the buffer still
    // returns with the first.
    ReadTurn turn(*replies_);
    char byte = 0;
    LibraryRead reading;
    return keep(*replies_, &byte, 1, stream_.read(&byte, 1));
}

int ReplyLine::tryPump(int ms) {
    if (replies_->waitingToRead > 0) return -2;
    std::unique_lock<std::mutex> serial(replies_->reading, std::try_to_lock);
    if (!serial.owns_lock()) return -2;
    serial.unlock();  // a read may slip in between: pump waits for it then
    return pump(ms);
}

void ReplyLine::drain(int ms) {
    if (!bounded_) return;  // an unbounded read would wait
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (int reads = 0; reads < 64 && std::chrono::steady_clock::now() < end; ++reads)
        if (pump(0) <= 0) break;
}

}  // namespace tilloro::connection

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

ReplyLine::ReplyLine(TilloroStream& stream)
    : stream_(stream),
      io_(linkOf(&stream)),
      replies_(io_.replies ? io_.replies
                           : std::make_shared<Replies>(io_.transport == TILLORO_DRIVER_TRANSPORT_SERIAL)),
      bounded_(driverExtensions().ReadWithin != nullptr && io_.transport != 0 && io_.handle >= 0) {}

bool ReplyLine::send(const char* bytes, int length) { return stream_.write(bytes, length) == length; }

int ReplyLine::pump(int ms) {
    char buffer[512];
    int n;
    if (bounded_) {
        n = driverExtensions().ReadWithin(io_.transport, io_.handle, buffer, sizeof buffer, ms > 0 ? ms : 0);
    } else {
        // One byte: a driver whose read waits to fill the buffer still
        // returns with the first.
        LibraryRead reading;
        n = stream_.read(buffer, 1);
    }
    if (n > static_cast<int>(sizeof buffer)) n = sizeof buffer;  // a driver that counts more than it filled
    std::lock_guard<std::mutex> lock(replies_->mutex);
    if (n > 0)
        replies_->reader.feed(buffer, static_cast<size_t>(n), true);
    else if (n == 0)
        replies_->reader.quiet();
    return n;
}

void ReplyLine::drain(int ms) {
    if (!bounded_) return;  // an unbounded read would wait
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (int reads = 0; reads < 64 && std::chrono::steady_clock::now() < end; ++reads)
        if (pump(0) <= 0) break;
}

}  // namespace tilloro::connection

// A status watch (TlWatchStatus): a library thread that reads a stream
// through its response reader and tells the program each change of the
// printer's status.
//
// It asks the printer to push its status (GS a kinds), again after every
// ESC @ the program writes, and takes the pushed frames from the reader;
// a printer that has pushed nothing 2 s after it was asked is asked
// DLE EOT 1 to 4 every 2 s instead. The first status it learns is told
// once, then each change. When the connection fails the watch tells
// TL_STATUS_DISCONNECTED (the reason in that thread's TlLastErrorMessage)
// and ends. While it is on, the stream's reads leave it the frames
// (connection/replies.h) and TlQueryStatus answers from what it learnt.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "../connection/replies.h"
#include "TilloroApi.h"

namespace tilloro::status {

// The four bytes of a pushed frame as a status: answered is
// TL_ANSWERED_PUSHED, raw stays 0, every flag is known.
void decodeFrame(const unsigned char frame[4], TlPrinterStatus& status);

// Whether two statuses differ in any flag (answered and raw aside).
bool sameFlags(const TlPrinterStatus& a, const TlPrinterStatus& b);

class StatusWatch {
public:
    // Starts the watch; null with the reason recorded when it cannot
    // (TL_ERROR_NOT_SUPPORTED for a print queue, BAD_ARGUMENT for a
    // stream that is not open or a second watch on it).
    static std::shared_ptr<StatusWatch> start(TilloroStream& stream, int kinds, TlStatusCallback callback,
                                              void* user);
    ~StatusWatch();
    StatusWatch(const StatusWatch&) = delete;
    StatusWatch& operator=(const StatusWatch&) = delete;

    // Ends the watch: sends GS a 0 (unless the stream is going or the
    // connection failed) and returns once no callback runs. On the
    // watch's own thread (from the callback) it only asks the thread to
    // end after the callback returns. streamGoing: the stream closes, the
    // thread must not touch it again.
    void end(bool streamGoing);
    // Whether end() was called on the watch's own thread: the thread then
    // owns the last reference and frees it when it ends.
    bool onWatchThread() const { return std::this_thread::get_id() == threadId_; }
    void keepAliveUntilThreadEnds(std::shared_ptr<StatusWatch> self);

private:
    StatusWatch(TilloroStream& stream, std::shared_ptr<connection::Replies> replies, int kinds,
                TlStatusCallback callback, void* user);
    void run();
    bool tell(int event, const TlPrinterStatus& status);

    TilloroStream& stream_;
    std::shared_ptr<connection::Replies> replies_;
    const int kinds_;
    const TlStatusCallback callback_;
    void* const user_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> streamGoing_{false};
    std::mutex starting_;
    std::mutex ending_;
    std::thread thread_;
    std::thread::id threadId_;
    std::shared_ptr<StatusWatch> self_;  // set when ended from its own thread
};

}  // namespace tilloro::status

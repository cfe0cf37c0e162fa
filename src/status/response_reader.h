// The one reader of what a printer sends back on a stream. Every byte
// TilloroEx reads to interpret goes through it, in order, and it splits
// them into the pieces the printer sends:
//
//   status answer  one byte (b & 0x93) == 0x12, the answer to DLE EOT n;
//   pushed frame   four bytes, the first (b & 0x93) == 0x10, the other
//                  three (b & 0x90) == 0 ("automatic status back", GS a);
//   block answer   0x37 or 0x5F up to 0x00, among them the answer to the
//                  print confirmation request, 37 22 d1 d2 d3 d4 00;
//   flow control   XON 0x11 and XOFF 0x13, on serial lines only;
//   other          any other byte: data the program asked for in its own
//                  way, or noise.
//
// A frame whose later bytes do not fit, or a block longer than any answer,
// was not one: its first byte is "other" and reading starts again at the
// next byte. (Id characters look like status bytes: "2" is 0x32, which a
// byte-by-byte test takes for a status answer; here it is inside a block.)
//
// The library's own requests take their answers from the reader: a status
// query the answer to its DLE EOT, the print confirmation the block with
// its id. Everything they do not take stays queued, in order, for the
// program's read, so a program that never asks for status reads exactly
// what the printer sent. Bytes the program's read got straight from the
// driver pass through the reader too (observed), so it stays in step.
//
// An answer counts only where the reader understood the bytes around it:
// a status answer or frame next to an "other" byte is marked not
// understood (a serial line at the wrong baud rate turns everything into
// such bytes). Bytes with a silence between them (a quiet read, or
// kSilence without bytes) are not next to each other: a frame that comes
// after a pause follows nothing, whoever read the bytes before it.
//
// Which write carried what: each write has a number (beginWrite), and each
// piece records the writes begun when the read that brought its first
// byte returned. An answer read before the request's write began cannot
// answer it. The reader finds print confirmation requests in what is
// written itself (GS ( H fn 48, 1D 28 48 06 00 30 30 d1..d4).
//
// While a status watch is on (hideFrames), pushed frames are the watch's:
// the reader keeps the last one (lastFrame, frames) but queues none for
// the program's read. The reader also counts the ESC @ the program writes
// (resets), after which a printer may have forgotten GS a.
//
// Not thread-safe: the owner serialises calls (connection/replies.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tilloro::status {

enum class PieceKind { Status, Frame, Block, FlowControl, Other };

// A piece the reader has read and no one has taken yet.
struct Piece {
    PieceKind kind = PieceKind::Other;
    std::string bytes;
    std::uint64_t number = 0;       // pieces are numbered in the order they were read
    std::size_t taken = 0;          // bytes of it the program's read has had
    std::uint64_t readNumber = 0;   // the read its first byte came in
    std::uint64_t writesBegun = 0;  // writes begun when that read returned
    std::uint64_t answers = 0;      // a status answer: the request it answers (0: none of ours)
    bool understood = true;         // status or frame: no "other" byte next to it
};

// The last pushed frame, which the reader keeps whoever takes its bytes.
struct PushedFrame {
    bool seen = false;
    unsigned char bytes[4] = {0, 0, 0, 0};
    std::uint64_t readNumber = 0;
    std::uint64_t writesBegun = 0;
    bool understood = false;
};

class ResponseReader {
public:
    // Longest block answer taken as one; longer ones were not a block.
    static constexpr std::size_t kMaxBlock = 128;
    // Most bytes kept for the program's read; beyond it the oldest go.
    static constexpr std::size_t kMaxQueued = 64 * 1024;

    // serialLine: XON and XOFF are flow control, not other bytes.
    explicit ResponseReader(bool serialLine = false) : serialLine_(serialLine) {}

    // The number of a write about to begin (1, 2, ...).
    std::uint64_t beginWrite() { return ++writesBegun_; }
    // What write number handed over (accepted bytes of data): confirmation
    // requests in it are remembered as written by that write.
    void wrote(std::uint64_t number, const char* data, int accepted);
    // Whether writing data next would complete a confirmation request
    // (one in it, or one begun by the last write).
    bool carriesRequest(const char* data, int length) const;
    // The write that carried the latest confirmation request with this
    // 4-character id; 0 when none did.
    std::uint64_t requestWrite(const std::string& id) const;

    // A read brought these bytes. keep: they are for the library, and stay
    // queued for the program's read unless taken; false: the program's read
    // has them already (observed only). Returns the read's number.
    std::uint64_t feed(const char* bytes, std::size_t count, bool keep);
    static constexpr std::chrono::milliseconds kSilence{100};
    // A read found nothing in time: what came before is complete.
    void quiet();

    // The program's read: up to length queued bytes, oldest first, the
    // start of an unfinished piece included. 0 when none are queued.
    int take(char* buffer, int length);
    bool hasQueued() const { return !queue_.empty() || pendingKept() > 0; }

    // The library expects the answer to a status request that write number
    // `write` (or a later one) carries: the first status answer read after
    // it began is that request's. Returns the request's number.
    std::uint64_t expectStatus(std::uint64_t write);
    // The request will not be answered (its write failed).
    void forget(std::uint64_t request);
    // No one waits for the answer any more: when it comes, it is dropped
    // (it is the library's, not the program's).
    void abandon(std::uint64_t request);
    // Takes the answer to a request, if it came: true with the byte and
    // whether it was understood.
    bool takeStatusAnswer(std::uint64_t request, unsigned char* answer, bool* understood);

    // Takes the confirmation answer 37 22 id 00 whose first byte was read
    // after write `afterWrite` began (> 0) or, when afterWrite is 0, in a
    // read numbered above `afterRead`. True when one was there.
    bool takeConfirmation(const std::string& id, std::uint64_t afterWrite, std::uint64_t afterRead);

    const PushedFrame& lastFrame() const { return lastFrame_; }
    // Frames are for a status watch, not the program's read (see above).
    void hideFrames(bool hide) {
        hideFrames_ = hide;
        watchFrames_.clear();
    }
    // The frames read since the last call while frames are hidden, oldest
    // first (at most kMaxWatchFrames, the newest).
    std::deque<PushedFrame> takeFrames() { return std::move(watchFrames_); }
    static constexpr std::size_t kMaxWatchFrames = 64;
    // ESC @ (1B 40) written so far, one cut between two writes included.
    std::uint64_t resets() const { return resets_; }
    std::uint64_t reads() const { return reads_; }
    std::uint64_t writesBegun() const { return writesBegun_; }

    // For tests and the fuzzer: the pieces queued now, oldest first.
    const std::deque<Piece>& queued() const { return queue_; }

private:
    struct PendingByte {
        unsigned char value;
        bool delivered;
        std::uint64_t readNumber;
        std::uint64_t writesBegun;
    };
    struct Owed {
        std::uint64_t request;
        std::uint64_t write;
        bool abandoned;
    };

    void step(const PendingByte& b);
    std::string_view jointWith(std::string_view written, char* buffer) const;
    void complete(PieceKind kind, const PendingByte* first, std::size_t count);
    void resynchronise();
    void markAfter(bool understood);
    std::size_t pendingKept() const;
    void trim();

    const bool serialLine_;
    std::deque<Piece> queue_;
    std::size_t queuedBytes_ = 0;
    std::vector<PendingByte> pending_;  // an unfinished frame or block
    std::deque<PendingByte> replay_;    // bytes to read again after a false start
    PieceKind pendingKind_ = PieceKind::Other;
    bool previousUnderstood_ = true;  // the piece before the next one (or a quiet read)
    std::chrono::steady_clock::time_point lastFed_{};  // when the last bytes came
    bool awaitingAfter_ = false;      // the last status answer or frame waits for its next piece
    std::uint64_t awaitingSeq_ = 0;
    std::uint64_t pieces_ = 0;        // pieces completed, numbering them
    PushedFrame lastFrame_;
    std::uint64_t lastFrameSeq_ = 0;
    std::deque<PushedFrame> watchFrames_;
    bool hideFrames_ = false;
    std::uint64_t resets_ = 0;
    std::deque<Owed> owed_;
    std::uint64_t requests_ = 0;
    std::uint64_t reads_ = 0;
    std::uint64_t writesBegun_ = 0;
    std::string writeTail_;  // the end of the last write, for a request cut between writes
    std::vector<std::pair<std::string, std::uint64_t>> confirmRequests_;  // id, write
};

}  // namespace tilloro::status

// Asking a printer's status through its stream's reader: DLE EOT 1 to 4,
// one at a time, each answer taken from the reader (never another
// function's bytes) and decoded into a TlPrinterStatus. TlQueryStatus
// runs one to the end; TlWaitPrinted runs them while it waits, between
// its own reads, so a query advances whenever the line is read.
#pragma once

#include <cstdint>
#include <string>

#include "../connection/replies.h"
#include "TilloroApi.h"

namespace tilloro::status {

class StatusQuery {
public:
    enum class State { Asking, Answered, NoAnswer, Unreadable };

    explicit StatusQuery(connection::ReplyLine& line);
    // An unfinished query's request is abandoned: its answer, when it
    // comes, is dropped.
    ~StatusQuery();
    StatusQuery(const StatusQuery&) = delete;
    StatusQuery& operator=(const StatusQuery&) = delete;

    // Asks DLE EOT 1. False when the request could not be written
    // (State NoAnswer).
    bool start();
    // Takes the answer to the request asked, if the reader has it, and
    // asks the next; true once the query has ended (any state but Asking).
    bool advance();
    // Ends an unfinished query: NoAnswer, or Answered when some were.
    void giveUp();

    State state() const { return state_; }
    int answered() const { return answered_; }
    // The flags so far; all "not known" when the replies were unreadable.
    const TlPrinterStatus& status() const { return status_; }

private:
    bool ask(int request);

    connection::ReplyLine& line_;
    State state_ = State::Asking;
    int request_ = 0;           // 1..4: the DLE EOT asked now
    std::uint64_t token_ = 0;   // its number in the reader
    bool looked_ = false;       // read once more after its answer, to see what follows
    int answered_ = 0;
    TlPrinterStatus status_;
};

// Why a printer with this status cannot print, or "" when nothing says so:
// "paper out", "cover open", "offline", "printer error".
std::string cannotPrint(const TlPrinterStatus& status);
// The same for a pushed frame's four bytes.
std::string cannotPrint(const unsigned char frame[4]);

// "unreadable replies (is the baud rate right?)" on a serial line,
// "unreadable replies" elsewhere.
std::string unreadableReplies(int transport);

}  // namespace tilloro::status

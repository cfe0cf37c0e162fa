/*
 * Asks a printer for its four status bytes one after another. start() sends request 1; the caller
 * then repeats advance(), which takes the answer from the shared ResponseReader, decodes it into
 * status_ and sends the next request, until it returns true or the caller ends the wait with
 * giveUp(). token_ names the request in flight. The functions at the end turn a status, a frame or
 * a transport into a short text.
 */
#include "status_query.h"

#include "TilloroDriverOptional.h"
#include "printer_status.h"

namespace tilloro::status {

StatusQuery::StatusQuery(connection::ReplyLine& line) : line_(line) { clear(status_); }

StatusQuery::~StatusQuery() {
    // The answer may come after this object is gone; the reader then drops it instead of queuing
    // it for the program.
    if (state_ == State::Asking && token_ != 0)
        line_.withReader([this](ResponseReader& r) { r.abandon(token_); });
}

bool StatusQuery::start() {
    clear(status_);
    answered_ = 0;
    state_ = State::Asking;
    if (ask(1)) return true;
    state_ = State::NoAnswer;
    return false;
}

bool StatusQuery::ask(int request) {
    request_ = request;
    looked_ = false;
    // Expected before it is written: a reader in another thread may parse
    // the answer before this thread's write returns.
    token_ = line_.withReader([](ResponseReader& r) { return r.expectStatus(r.writesBegun() + 1); });
    const char bytes[3] = {0x10, 0x04, static_cast<char>(request)};
    if (line_.send(bytes, 3)) return true;
    // Nothing was sent, so the request must not stay owed and claim a byte that answers another.
    line_.withReader([this](ResponseReader& r) { r.forget(token_); });
    token_ = 0;
    return false;
}

bool StatusQuery::advance() {
    if (state_ != State::Asking) return true;
    bool came = false;
    bool last = false;
    line_.withReader([&](ResponseReader& r) {
        for (const Piece& p : r.queued()) {
            if (p.kind == PieceKind::Status && p.answers == token_ && p.taken == 0) {
                came = true;
                last = &p == &r.queued().back();
            }
        }
        return 0;
    });
    if (!came) return false;
    // What follows the answer decides whether it was understood: read
    // what is there already, once.
    if (last && !looked_ && line_.bounded()) line_.pump(0);
    looked_ = true;
    unsigned char answer = 0;
    bool understood = false;
    if (!line_.withReader([&](ResponseReader& r) { return r.takeStatusAnswer(token_, &answer, &understood); }))
        return false;  // another reader of the stream dropped it meanwhile
    token_ = 0;
    // One answer that was not understood discards the earlier ones of this round too.
    if (!understood) {
        clear(status_);
        answered_ = 0;
        state_ = State::Unreadable;
        return true;
    }
    // The reader passes only bytes with the pattern decode() checks, and request_ is 1 to 4, so
    // the result needs no test.
    decode(request_, answer, status_);
    ++answered_;
    // If the next request cannot be sent, the answers so far stand and flags that none of them
    // reported stay -1.
    if (request_ < 4 && ask(request_ + 1)) return false;
    state_ = State::Answered;
    return true;
}

void StatusQuery::giveUp() {
    if (state_ != State::Asking) return;
    if (token_ != 0) line_.withReader([this](ResponseReader& r) { r.abandon(token_); });
    token_ = 0;
    state_ = answered_ > 0 ? State::Answered : State::NoAnswer;
}

std::string cannotPrint(const TlPrinterStatus& s) {
    // The first match wins: paperOut 1 with online 0 gives "paper out". Flags at -1 match nothing,
    // so an empty result can also mean that nothing is known.
    if (s.paperOut == 1) return "paper out";
    if (s.coverOpen == 1) return "cover open";
    if (s.online == 0) return "offline";
    if (s.error == 1) return "printer error";
    return std::string();
}

std::string cannotPrint(const unsigned char frame[4]) {
    // A first byte of 0x38 has both the 0x20 and the 0x08 bit and gives "cover open", unless the
    // third byte reports paper out.
    if (frame[2] & 0x0C) return "paper out";
    if (frame[0] & 0x20) return "cover open";
    if (frame[0] & 0x08) return "offline";
    if (frame[1] & 0x6C) return "printer error";
    return std::string();
}

std::string unreadableReplies(int transport) {
    return transport == TILLORO_DRIVER_TRANSPORT_SERIAL ? "unreadable replies (is the baud rate right?)"
                                                        : "unreadable replies";
}

}  // namespace tilloro::status

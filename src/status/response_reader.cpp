/*
 * Splits the byte stream from a printer into status answers, frames, blocks, flow control and
 * other bytes, and matches answers to the requests that caused them. Bytes go from feed() through
 * replay_ and step(), which gathers unfinished frames and blocks in pending_, to complete(), which
 * queues the piece, drops it or leaves it to the watch. The program drains queue_ with take(),
 * while the library picks single pieces out by request number or id. Matching rests on write
 * numbers: beginWrite() counts a write, wrote() records what it carried, and each byte keeps the
 * count at the time it was fed.
 */
#include "response_reader.h"

#include <algorithm>
#include <string_view>

namespace tilloro::status {
namespace {

constexpr std::size_t kMaxOwed = 32;         // status requests awaiting an answer
constexpr std::size_t kMaxConfirmIds = 64;   // confirmation requests remembered
constexpr char kConfirmRequest[] = "\x1d\x28\x48\x06\x00\x30\x30";  // then d1..d4
// The prefix holds a zero byte, so its length comes from sizeof less the terminator: 7 bytes, and
// 11 with the id.
constexpr std::size_t kConfirmPrefix = sizeof kConfirmRequest - 1;
constexpr std::size_t kConfirmLength = kConfirmPrefix + 4;

// No byte passes two of the tests for a first byte: under the mask 0x93 both block bytes give
// 0x13, a frame 0x10 and a status answer 0x12. A frame's later bytes have bit 4 clear, so none of
// them could start a block or frame or pass for a status answer.
bool startsBlock(unsigned char b) { return b == 0x37 || b == 0x5F; }
bool startsFrame(unsigned char b) { return (b & 0x93) == 0x10; }
bool continuesFrame(unsigned char b) { return (b & 0x90) == 0; }
bool isStatusAnswer(unsigned char b) { return (b & 0x93) == 0x12; }

}  // namespace

void ResponseReader::wrote(std::uint64_t number, const char* data, int accepted) {
    // A write that handed over nothing leaves writeTail_ alone, so the next write can still
    // complete a request cut before it.
    if (!data || accepted <= 0) return;
    const std::string_view written(data, static_cast<std::size_t>(accepted));
    // The search below sees this write only, so an ESC @ cut between two writes is counted here.
    if (!writeTail_.empty() && writeTail_.back() == '\x1b' && written.front() == '\x40') ++resets_;
    for (std::size_t at = written.find("\x1b\x40"); at != std::string_view::npos; at = written.find("\x1b\x40", at + 2))
        ++resets_;
    const std::string_view prefix(kConfirmRequest, kConfirmPrefix);
    auto remember = [&](std::string_view request) {
        const std::string id(request.substr(kConfirmPrefix, 4));
        auto known = std::find_if(confirmRequests_.begin(), confirmRequests_.end(),
                                  [&](const auto& r) { return r.first == id; });
        // An id used again moves to the end with its new write number. Ids stay unique, and the
        // entry evicted at the limit is the one requested longest ago.
        if (known != confirmRequests_.end()) confirmRequests_.erase(known);
        if (confirmRequests_.size() >= kMaxConfirmIds) confirmRequests_.erase(confirmRequests_.begin());
        confirmRequests_.emplace_back(id, number);
    };
    // A request cut between the last write and this one.
    char buffer[2 * kConfirmLength];
    const std::string_view joint = jointWith(written, buffer);
    // Only matches that begin in the old tail count here; those that begin in this write are left
    // to the loop below. The tail holds at most 10 bytes and a request has 11, so a request
    // already remembered is not found again.
    for (std::size_t at = joint.find(prefix); at != std::string_view::npos && at < writeTail_.size();
         at = joint.find(prefix, at + 1)) {
        if (at + kConfirmLength <= joint.size()) remember(joint.substr(at, kConfirmLength));
    }
    for (std::size_t at = written.find(prefix); at != std::string_view::npos; at = written.find(prefix, at + 1)) {
        if (at + kConfirmLength <= written.size()) remember(written.substr(at, kConfirmLength));
    }
    // A short write has to keep the older tail too, or a request spread over three writes would be
    // lost: cut into 4, 4 and 3 bytes, its first 8 are all in the tail after the second write.
    const std::string_view tail = joint.size() >= written.size() + writeTail_.size()
                                      ? joint  // the whole write is in the joint
                                      : written;
    writeTail_.assign(tail.substr(tail.size() - std::min(tail.size(), kConfirmLength - 1)));
}

// The end of the last write and the start of this one, in buffer.
std::string_view ResponseReader::jointWith(std::string_view written, char* buffer) const {
    // Ten bytes of this write are enough to finish a request whose first byte was in the tail.
    // With a tail of at most 10, the joint needs up to 20 of the 22 bytes in the callers' buffers.
    const std::size_t head = std::min(written.size(), kConfirmLength - 1);
    std::copy(writeTail_.begin(), writeTail_.end(), buffer);
    std::copy_n(written.data(), head, buffer + writeTail_.size());
    return std::string_view(buffer, writeTail_.size() + head);
}

// Looks for the prefix alone, so it is true even when id bytes have yet to follow. It records
// nothing; that is left to wrote().
bool ResponseReader::carriesRequest(const char* data, int length) const {
    if (!data || length <= 0) return false;
    const std::string_view written(data, static_cast<std::size_t>(length));
    const std::string_view prefix(kConfirmRequest, kConfirmPrefix);
    if (written.find(prefix) != std::string_view::npos) return true;
    char buffer[2 * kConfirmLength];
    const std::size_t at = jointWith(written, buffer).find(prefix);
    return at != std::string_view::npos && at < writeTail_.size();
}

std::uint64_t ResponseReader::requestWrite(const std::string& id) const {
    // wrote() keeps each id once, so the first match is the latest request.
    for (const auto& r : confirmRequests_)
        if (r.first == id) return r.second;
    return 0;
}

std::uint64_t ResponseReader::feed(const char* bytes, std::size_t count, bool keep) {
    ++reads_;
    const auto now = std::chrono::steady_clock::now();
    // An unfinished frame or block is carried across the pause instead, and its later bytes can
    // still complete it.
    if (count > 0 && now - lastFed_ >= kSilence && pending_.empty()) {
        // The line was silent since the last bytes: as after a quiet read,
        // what came before is complete and this follows nothing.
        awaitingAfter_ = false;
        previousUnderstood_ = true;
    }
    if (count > 0) lastFed_ = now;
    for (std::size_t i = 0; i < count; ++i) {
        replay_.push_back(PendingByte{static_cast<unsigned char>(bytes[i]), !keep, reads_, writesBegun_});
        // Bytes sent back for rereading are used up before the next new byte is added, which keeps
        // the order of the stream.
        while (!replay_.empty()) {
            const PendingByte b = replay_.front();
            replay_.pop_front();
            step(b);
        }
    }
    trim();
    return reads_;
}

void ResponseReader::quiet() {
    // A frame held back for a watch that did not go on was none: a
    // printer sends its four bytes together.
    if (hideFrames_ && pendingKind_ == PieceKind::Frame && !pending_.empty()) {
        // The bytes held after the first all have bit 4 clear, so on rereading each becomes an
        // other byte and pending_ ends up empty.
        resynchronise();
        while (!replay_.empty()) {
            const PendingByte b = replay_.front();
            replay_.pop_front();
            step(b);
        }
    }
    awaitingAfter_ = false;  // nothing came after it: it stays understood
    if (pending_.empty()) previousUnderstood_ = true;
}

void ResponseReader::step(const PendingByte& b) {
    const unsigned char v = b.value;
    if (pending_.empty()) {
        if (startsBlock(v) || startsFrame(v)) {
            pendingKind_ = startsBlock(v) ? PieceKind::Block : PieceKind::Frame;
            pending_.push_back(b);
        } else if (isStatusAnswer(v)) {
            complete(PieceKind::Status, &b, 1);
        } else if (serialLine_ && (v == 0x11 || v == 0x13)) {
            complete(PieceKind::FlowControl, &b, 1);
        } else {
            complete(PieceKind::Other, &b, 1);
        }
        return;
    }
    // The byte joins pending_ before it is judged, so a misfit is reread with the rest: 10 01 37
    // gives 10 and 01 as other bytes, and 37 then opens a block.
    pending_.push_back(b);
    if (pendingKind_ == PieceKind::Block) {
        if (v == 0x00) {
            // complete() reads straight from pending_, so the clear has to come after it.
            complete(PieceKind::Block, pending_.data(), pending_.size());
            pending_.clear();
        } else if (pending_.size() >= kMaxBlock) {
            // The zero is tested first, so a block may have exactly 128 bytes with its 00; a 128th
            // byte that is not 00 ends the attempt.
            resynchronise();
        }
    } else if (!continuesFrame(v)) {
        resynchronise();
    } else if (pending_.size() == 4) {
        complete(PieceKind::Frame, pending_.data(), pending_.size());
        pending_.clear();
    }
}

// The unfinished piece was none: its first byte is "other", and the rest
// is read again from the next byte on.
void ResponseReader::resynchronise() {
    // Both copies are made before the clear, since complete() gets a pointer to the first byte and
    // the rest is still needed after it.
    const PendingByte first = pending_.front();
    std::vector<PendingByte> rest(pending_.begin() + 1, pending_.end());
    pending_.clear();
    complete(PieceKind::Other, &first, 1);
    replay_.insert(replay_.begin(), rest.begin(), rest.end());
}

// Settles the status answer or frame that came just before the current piece. An other byte after
// it marks it in queue_, if it is still there, and in lastFrame_. Numbers rise along queue_, so
// the search from the back can stop at the first lower one.
void ResponseReader::markAfter(bool understood) {
    awaitingAfter_ = false;
    if (understood) return;
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
        if (it->number == awaitingSeq_) {
            it->understood = false;
            break;
        }
        if (it->number < awaitingSeq_) break;
    }
    if (lastFrameSeq_ == awaitingSeq_) lastFrame_.understood = false;
}

void ResponseReader::complete(PieceKind kind, const PendingByte* first, std::size_t count) {
    const std::uint64_t number = ++pieces_;
    // Saved before it is overwritten: in 80 12 the first byte is an other byte, so the status
    // answer 12 is not understood. These flags are updated ahead of the early returns, so a
    // dropped or hidden piece still counts as a neighbour.
    const bool before = previousUnderstood_;
    if (awaitingAfter_) markAfter(kind != PieceKind::Other);
    previousUnderstood_ = kind != PieceKind::Other;
    const bool answer = kind == PieceKind::Status || kind == PieceKind::Frame;
    const bool understood = answer ? before : true;

    std::size_t taken = 0;  // the bytes the program's read has had already
    // take() may have handed out the start of a piece while it was pending: with two of a frame's
    // four bytes delivered, taken is 2 and only two bytes are added to the queue's count.
    for (std::size_t i = 0; i < count; ++i)
        if (first[i].delivered) taken = i + 1;

    std::uint64_t answers = 0;
    bool dropped = false;
    // A byte fed while 4 writes had begun cannot answer a request expected for write 5: answers
    // stays 0, the byte goes to the program and the request stays owed.
    if (kind == PieceKind::Status && !owed_.empty() && first->writesBegun >= owed_.front().write) {
        // Printers answer in order: the oldest request still owed, when
        // this was read after its write began.
        answers = owed_.front().request;
        dropped = owed_.front().abandoned;
        owed_.pop_front();
    }
    if (kind == PieceKind::Frame) {
        lastFrame_.seen = true;
        for (std::size_t i = 0; i < 4; ++i) lastFrame_.bytes[i] = first[i].value;
        lastFrame_.readNumber = first->readNumber;
        lastFrame_.writesBegun = first->writesBegun;
        lastFrame_.understood = understood;
        lastFrameSeq_ = number;
        if (hideFrames_) {
            if (watchFrames_.size() >= kMaxWatchFrames) watchFrames_.pop_front();
            watchFrames_.push_back(lastFrame_);
        }
    }
    if (answer) {
        awaitingAfter_ = true;
        awaitingSeq_ = number;
    }
    if (dropped || taken >= count) return;  // nothing of it left for anyone
    if (kind == PieceKind::Frame && hideFrames_) return;  // the watch's

    // queuedBytes_ is the sum of the untaken bytes in queue_, so code that hands out or removes
    // queued bytes has to lower it by as many.
    queuedBytes_ += count - taken;
    // Other pieces complete one byte at a time, so one push_back adds the whole piece. The run
    // keeps the number, read and write count of its first byte.
    if (kind == PieceKind::Other && !queue_.empty() && queue_.back().kind == PieceKind::Other) {
        queue_.back().bytes.push_back(static_cast<char>(first->value));  // one run of other bytes
        return;
    }
    Piece piece;
    piece.kind = kind;
    piece.number = number;
    piece.taken = taken;
    piece.readNumber = first->readNumber;
    piece.writesBegun = first->writesBegun;
    piece.answers = answers;
    piece.understood = understood;
    piece.bytes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) piece.bytes.push_back(static_cast<char>(first[i].value));
    queue_.push_back(std::move(piece));
}

std::size_t ResponseReader::pendingKept() const {
    std::size_t kept = 0;
    for (const PendingByte& b : pending_)
        if (!b.delivered) ++kept;
    return kept;
}

void ResponseReader::trim() {
    // Pieces go whole, a long run of other bytes at once. Bytes in pending_ are not counted.
    while (queuedBytes_ > kMaxQueued && !queue_.empty()) {
        queuedBytes_ -= queue_.front().bytes.size() - queue_.front().taken;
        queue_.pop_front();
    }
}

int ResponseReader::take(char* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    std::size_t room = static_cast<std::size_t>(length);
    std::size_t n = 0;
    while (room > 0 && !queue_.empty()) {
        Piece& front = queue_.front();
        const std::size_t part = std::min(room, front.bytes.size() - front.taken);
        std::copy_n(front.bytes.data() + front.taken, part, buffer + n);
        front.taken += part;
        n += part;
        room -= part;
        queuedBytes_ -= part;
        // A piece copied only in part stays at the front, and its raised taken keeps the library
        // from claiming it.
        if (front.taken == front.bytes.size()) queue_.pop_front();
    }
    // A frame begun is held back while frames are the watch's: if it
    // turns out to be none, its bytes are queued then.
    const bool holdBack = hideFrames_ && pendingKind_ == PieceKind::Frame;
    // Room is left here only when queue_ is empty, so the order holds. The bytes stay in pending_,
    // marked as delivered, so the piece can still be recognised when its end arrives.
    for (PendingByte& b : pending_) {
        if (room == 0 || holdBack) break;
        if (b.delivered) continue;
        buffer[n++] = static_cast<char>(b.value);
        b.delivered = true;
        --room;
    }
    return static_cast<int>(n);
}

std::uint64_t ResponseReader::expectStatus(std::uint64_t write) {
    if (owed_.size() >= kMaxOwed) owed_.pop_front();
    // Numbers start at 1, which leaves 0 to mean no request, both in Piece::answers and in
    // StatusQuery's token_.
    owed_.push_back(Owed{++requests_, write, false});
    return requests_;
}

// For a request that never went out: left in owed_, it would claim the answer to the next one, as
// answers are matched in order.
void ResponseReader::forget(std::uint64_t request) {
    owed_.erase(std::remove_if(owed_.begin(), owed_.end(), [&](const Owed& o) { return o.request == request; }),
                owed_.end());
}

void ResponseReader::abandon(std::uint64_t request) {
    // Unlike in forget(), the entry stays in owed_, since the printer may still answer. complete()
    // then uses it up and drops the byte, and the next answer goes to the next request.
    for (Owed& o : owed_)
        if (o.request == request) o.abandoned = true;
    // An answer that came already and was not taken is the library's too.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->kind == PieceKind::Status && it->answers == request && it->taken == 0) {
            queuedBytes_ -= 1;
            queue_.erase(it);
            break;
        }
    }
}

// answer and understood are written only when the result is true.
bool ResponseReader::takeStatusAnswer(std::uint64_t request, unsigned char* answer, bool* understood) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->kind != PieceKind::Status || it->answers != request || it->taken != 0) continue;
        *answer = static_cast<unsigned char>(it->bytes[0]);
        *understood = it->understood;
        queuedBytes_ -= 1;
        queue_.erase(it);
        return true;
    }
    return false;
}

bool ResponseReader::takeConfirmation(const std::string& id, std::uint64_t afterWrite,
                                      std::uint64_t afterRead) {
    if (id.size() != 4) return false;
    // For the id ABCD this is 37 22 41 42 43 44 00. After an answer cut to 37 22 31, the two form
    // one block of ten bytes whose last seven match, and the whole block is removed.
    const std::string wanted = std::string("\x37\x22", 2) + id + std::string(1, '\0');
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        // An answer cut short (a lost byte) runs into the next one: ours
        // may end a longer block.
        const bool ours = it->bytes.size() >= wanted.size() &&
                          it->bytes.compare(it->bytes.size() - wanted.size(), wanted.size(), wanted) == 0;
        if (it->kind != PieceKind::Block || it->taken != 0 || !ours) continue;
        // With afterWrite 5, a block whose first byte was fed with 4 writes begun is an older
        // answer and stays queued.
        if (afterWrite > 0 ? it->writesBegun < afterWrite : it->readNumber <= afterRead) continue;
        queuedBytes_ -= it->bytes.size();
        queue_.erase(it);
        return true;
    }
    return false;
}

}  // namespace tilloro::status

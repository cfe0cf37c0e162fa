/*
 * Builds the records of a job file and reads them back. The two record functions assemble a
 * payload field by field and hand it to a common step that puts the marker, length and checksum in
 * front; parseJob walks the same layout from byte 0, checking each record before it counts. It
 * stops at the first record it cannot accept, and what earlier records set stays in the result.
 */
#include "journal.h"

#include <array>

namespace tilloro::spool {
namespace {

const std::string kMagic = "TLSJ";
constexpr size_t kHeader = 12;
constexpr std::uint32_t kLargestRecord = 256u << 20;

// Lowest byte first: put(out, 300, 2) appends 0x2C, then 0x01. Higher bytes beyond the count are
// dropped, so a value must fit its field.
void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads fields from a payload; any read past its end makes it bad.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    explicit Reader(std::string&&) = delete;  // it keeps a reference
    // Returns 0 once any read has failed, and good_ never turns true again, so a parser can read
    // all its fields and ask whole() once at the end.
    std::uint64_t number(int size) {
        if (!has(static_cast<size_t>(size))) return 0;
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + static_cast<size_t>(i)]))
                     << (8 * i);
        at_ += static_cast<size_t>(size);
        return value;
    }
    std::string text(size_t size) {
        if (!has(size)) return std::string();
        std::string value = bytes_.substr(at_, size);
        at_ += size;
        return value;
    }
    // Requires the payload to be used up exactly: leftover bytes make a record unknown just as
    // missing ones do.
    bool whole() const { return good_ && at_ == bytes_.size(); }

private:
    bool has(size_t size) {
        // at_ never passes the end, so this subtraction cannot wrap, while at_ + size could
        // overflow with a huge length.
        if (bytes_.size() - at_ < size) good_ = false;
        return good_;
    }
    const std::string& bytes_;
    size_t at_ = 0;
    bool good_ = true;
};

std::string framed(const std::string& payload) {
    std::string out = kMagic;
    put(out, payload.size(), 4);
    put(out, crc32(payload), 4);
    return out + payload;
}

}  // namespace

std::uint32_t crc32(const std::string& bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string receiptRecord(const std::string& id, long long submittedMs, const std::string& receipt) {
    std::string payload = "J";
    put(payload, 1, 1);
    put(payload, static_cast<std::uint64_t>(submittedMs), 8);
    // The id length has one byte, so an id may hold at most 255 bytes; the spool's ids have 19.
    put(payload, id.size(), 1);
    payload += id;
    put(payload, receipt.size(), 4);
    payload += receipt;
    return framed(payload);
}

std::string stateRecord(int state, long long whenMs, std::uint32_t confirmation, bool asCopy,
                        const std::string& reason) {
    std::string payload = "S";
    put(payload, static_cast<std::uint64_t>(state), 1);
    put(payload, static_cast<std::uint64_t>(whenMs), 8);
    put(payload, confirmation, 4);
    put(payload, asCopy ? 1 : 0, 1);
    // The length field has two bytes, so a longer reason is cut to 65535 bytes to keep length and
    // text in agreement.
    const std::string shortReason = reason.substr(0, 0xFFFF);
    put(payload, shortReason.size(), 2);
    payload += shortReason;
    return framed(payload);
}

JobRecord parseJob(const std::string& file) {
    JobRecord job;
    size_t at = 0;
    bool first = true;
    while (at < file.size()) {
        const std::string where = " at byte " + std::to_string(at);
        if (file.size() - at < kHeader) {
            if (file.compare(at, std::string::npos, kMagic, 0, file.size() - at) != 0) job.damage = "damaged" + where;
            break;  // else a header cut short: a record the crash interrupted
        }
        if (file.compare(at, 4, kMagic) != 0) {
            if (first) job.foreign = true;
            job.damage = first ? "not a job file of this spool" : "damaged" + where;
            break;
        }
        const std::string fields = file.substr(at + 4, 8);
        Reader header(fields);
        const auto length = static_cast<std::uint32_t>(header.number(4));
        const auto sum = static_cast<std::uint32_t>(header.number(4));
        // Tested before the size check below: a corrupt length such as 0xFFFFFFFF would otherwise
        // pass for a record cut short and end the reading with no damage noted.
        if (length > kLargestRecord) {
            job.damage = "damaged" + where + " (a record length of " + std::to_string(length) + ")";
            break;
        }
        if (file.size() - at - kHeader < length) break;  // cut short by a crash: not yet written
        const std::string payload = file.substr(at + kHeader, length);
        if (crc32(payload) != sum) {
            job.damage = "damaged" + where + " (checksum)";
            break;
        }
        Reader in(payload);
        const char type = static_cast<char>(in.number(1));
        if (first) {
            const auto version = in.number(1);
            job.submittedMs = static_cast<long long>(in.number(8));
            job.id = in.text(static_cast<size_t>(in.number(1)));
            job.receipt = in.text(static_cast<size_t>(in.number(4)));
            job.changedMs = job.submittedMs;
            if (type != 'J' || version != 1 || !in.whole()) {
                job.foreign = true;
                job.damage = "not a job file of this spool (an unknown first record)";
                break;
            }
        } else {
            const int state = static_cast<int>(in.number(1));
            const auto when = static_cast<long long>(in.number(8));
            const auto confirmation = static_cast<std::uint32_t>(in.number(4));
            const bool asCopy = in.number(1) != 0;
            std::string reason = in.text(static_cast<size_t>(in.number(2)));
            if (type != 'S' || state < 0 || state > 5 || !in.whole()) {
                job.damage = "damaged" + where + " (an unknown record)";
                break;
            }
            job.state = state;
            job.changedMs = when;
            // Records that carry 0 here, as a requeue does, must not lower the number, or one
            // already used could be given out again.
            if (confirmation > job.confirmation) job.confirmation = confirmation;
            job.asCopy = asCopy;
            job.reason = std::move(reason);
        }
        first = false;
        at += kHeader + length;
        // Moves on only after a record was accepted. A 19-byte id and a 100-byte receipt give a
        // payload of 134 and a validSize of 146; a state record with no reason adds 12 + 17,
        // making 175.
        job.validSize = static_cast<long long>(at);
    }
    if (first && job.damage.empty()) {
        // Nothing whole: an empty file, or a receipt record cut short.
        job.receiptLost = true;
        job.damage = file.empty() ? "empty" : "its receipt record is cut short";
    } else if (first && !job.foreign) {
        job.receiptLost = true;
    }
    return job;
}

}  // namespace tilloro::spool

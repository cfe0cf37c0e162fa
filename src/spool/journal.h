// A job's file: an append-only journal of checksummed records. The first
// record holds the receipt; each later one a change of its state.
//
//   record  = "TLSJ" | payload length (u32) | CRC-32 of the payload (u32) | payload
//   receipt = 'J' | version 1 (u8) | submitted, ms since 1970 (u64) | id length (u8) | id
//             | receipt length (u32) | receipt bytes
//   state   = 'S' | state (u8) | when, ms since 1970 (u64) | confirmation number (u32)
//             | as a copy (u8) | reason length (u16) | reason
// Integers are little-endian.
#pragma once

#include <cstdint>
#include <string>

namespace tilloro::spool {

struct JobRecord {
    std::string id;
    long long submittedMs = 0;
    std::string receipt;
    // From the last state record (QUEUED when there is none).
    int state = 0;
    long long changedMs = 0;
    std::uint32_t confirmation = 0;  // the highest any SENDING record of the job used
    bool asCopy = false;
    std::string reason;
    // The bytes up to the end of the last whole record: what a record is
    // appended after (a record cut short by a crash is dropped).
    long long validSize = 0;
    // Set when the file cannot be trusted: not one of ours, the receipt
    // unreadable, or a record damaged (the state after it unknown).
    bool foreign = false;
    bool receiptLost = false;
    std::string damage;
};

std::string receiptRecord(const std::string& id, long long submittedMs, const std::string& receipt);
std::string stateRecord(int state, long long whenMs, std::uint32_t confirmation, bool asCopy,
                        const std::string& reason);

// Reads a job's file. A complete record that fails its checksum, or any
// other damage, ends the reading and is described in job.damage.
JobRecord parseJob(const std::string& file);

std::uint32_t crc32(const std::string& bytes);

}  // namespace tilloro::spool

// A receipt printer as the tests play it, whatever carries its bytes: it
// answers each DLE EOT n with one byte and each print confirmation request
// (GS ( H fn 48) with 37 22 id 00, in the order the requests came, as
// receipt printers do; the script says what it answers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TilloroApi.h"

namespace played {

inline std::string confirmRequest(const std::string& id) {
    return std::string("\x1d\x28\x48\x06\x00\x30\x30", 7) + id;
}
inline std::string confirmAnswer(const std::string& id) { return std::string("\x37\x22", 2) + id + std::string(1, '\0'); }
// 27 bytes: a line, then the confirmation request.
inline std::string receipt(const std::string& id) {
    return std::string("\x1b\x40" "Espresso 2.40\n", 16) + confirmRequest(id);
}

struct Script {
    // The answer to DLE EOT n ("" : none).
    std::function<std::string(int)> status = [](int) { return std::string("\x12"); };
    // The answer to the count-th confirmation request (from 1) with id.
    std::function<std::string(const std::string&, int)> confirm = [](const std::string& id, int) {
        return confirmAnswer(id);
    };
    std::string afterFirstBytes;     // sent once, when the first bytes arrive
    bool resetAfterRequest = false;  // resets the connection after a confirmation request
};

// A printer that never confirms and answers each status request with
// junk around a paper-out look-alike, as a line at the wrong baud rate
// turns one byte into a few others.
inline Script garbling(const std::string& junk) {
    Script script;
    script.status = [junk](int) { return junk; };
    script.confirm = [](const std::string&, int) { return std::string(); };
    return script;
}

// On such a printer at s: no flag from a status query or a wait, and the
// reason "<printer>: ...<why>".
inline void expectUnreadable(StreamHandle s, const std::string& printer, const std::string& why) {
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(s, 1000, &status), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_IO);
    EXPECT_EQ(std::string(TlLastErrorMessage()), printer + ": " + why);
    EXPECT_EQ(status.paperOut, -1);
    EXPECT_EQ(status.error, -1);
    const std::string job = receipt("JUNK");
    ASSERT_EQ(TlWrite(s, job.data(), static_cast<int>(job.size())), 27);
    EXPECT_EQ(TlWaitPrinted(s, "JUNK", 3000, &status), 0);
    EXPECT_EQ(std::string(TlLastErrorMessage()), printer + ": not printed: " + why);
    EXPECT_EQ(status.paperOut, -1);
}

// Reads the requests in what the printer received and says what it answers.
class Responder {
public:
    explicit Responder(const Script& script) : script_(script) {}

    // More bytes arrived: the answers to send, in order. reset: the
    // script resets the connection now.
    std::string received(const std::string& bytes, bool* reset) {
        std::string out;
        if (first_) {
            first_ = false;
            out += script_.afterFirstBytes;
        }
        in_ += bytes;
        const std::string prefix = confirmRequest("").substr(0, 7);
        for (; scanned_ < in_.size(); ++scanned_) {
            const std::string rest = in_.substr(scanned_);
            if (rest.size() >= 3 && rest[0] == 0x10 && rest[1] == 0x04) {
                ++statusRequests_;
                out += script_.status(rest[2]);
                scanned_ += 2;
            } else if (rest.compare(0, 7, prefix) == 0) {
                if (rest.size() < 11) break;  // the rest is on its way
                if (script_.resetAfterRequest) {
                    *reset = true;
                    return out;
                }
                out += script_.confirm(rest.substr(7, 4), ++confirmations_);
                scanned_ += 10;
            } else if ((rest.size() < 3 && rest[0] == 0x10) ||
                       (rest.size() < 11 && prefix.compare(0, rest.size(), rest) == 0)) {
                break;  // may be the start of a request
            }
        }
        return out;
    }
    int statusRequests() const { return statusRequests_; }

private:
    const Script script_;
    std::string in_;
    size_t scanned_ = 0;
    int confirmations_ = 0;
    int statusRequests_ = 0;
    bool first_ = true;
};

}  // namespace played

// A receipt printer that pushes its status, as the tests play it whatever
// carries its bytes. It does what the printer command set documents:
//   GS a n      (1D 61 n)  n != 0: one 4-byte frame with the current
//                          status at once, then one on every change of an
//                          enabled kind (bit 0 drawer, 1 online, 2 error,
//                          3 paper); n = 0 stops;
//   ESC @       (1B 40)    initialises; forgets GS a when forgetsOnReset
//                          (whether it does varies between printers);
//   DLE EOT n   (10 04 n)  one byte answering n = 1..4;
//   GS ( H fn 48 id        37 22 id 00, when it confirms.
// A cover open takes it offline, as printers do.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>

#include "TilloroApi.h"

namespace pushing {

struct State {
    bool drawer = false;
    bool offline = false;
    bool coverOpen = false;
    bool nearEnd = false;
    bool paperOut = false;
    bool recoverableError = false;
};

class Printer {
public:
    bool pushes = true;          // false: ignores GS a, as some printers do
    bool forgetsOnReset = true;  // ESC @ turns GS a off
    bool confirms = true;        // answers the print confirmation request

    // More bytes arrived: what the printer sends back, in order.
    std::string received(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        in_ += bytes;
        std::string out;
        std::size_t at = 0;
        while (at < in_.size()) {
            const std::string rest = in_.substr(at);
            const unsigned char b = static_cast<unsigned char>(rest[0]);
            if (b == 0x1d && rest.size() >= 2 && rest[1] == 0x61) {
                if (rest.size() < 3) break;
                if (pushes) {
                    enabled_ = static_cast<unsigned char>(rest[2]) & 0x0F;
                    lastEnable_ = enabled_;
                    ++enables_;
                    if (enabled_ != 0) out += frame();
                }
                at += 3;
            } else if (b == 0x10 && rest.size() >= 2 && rest[1] == 0x04) {
                if (rest.size() < 3) break;
                out += answer(rest[2]);
                ++statusRequests_;
                at += 3;
            } else if (b == 0x1b && rest.size() >= 2 && rest[1] == 0x40) {
                if (forgetsOnReset) enabled_ = 0;
                at += 2;
            } else if (rest.size() >= 11 && rest.compare(0, 7, kConfirm, 0, 7) == 0) {
                if (confirms) out += std::string("\x37\x22", 2) + rest.substr(7, 4) + std::string(1, '\0');
                at += 11;
            } else if (((b == 0x1d || b == 0x10 || b == 0x1b) && rest.size() == 1) ||
                       (rest.size() < 11 && kConfirm.compare(0, std::min<std::size_t>(7, rest.size()), rest, 0,
                                                            std::min<std::size_t>(7, rest.size())) == 0)) {
                break;  // may be the start of a command
            } else {
                ++at;
            }
        }
        in_.erase(0, at);
        return out;
    }

    // Changes the state; the frame to push when an enabled kind changed.
    template <class Change>
    std::string change(Change how) {
        std::lock_guard<std::mutex> lock(mutex_);
        const State before = state_;
        how(state_);
        int kinds = 0;
        if (before.drawer != state_.drawer) kinds |= 1;
        if (before.offline != state_.offline || before.coverOpen != state_.coverOpen) kinds |= 2;
        if (before.recoverableError != state_.recoverableError) kinds |= 4;
        if (before.nearEnd != state_.nearEnd || before.paperOut != state_.paperOut) kinds |= 8;
        return (kinds & enabled_) ? frame() : std::string();
    }

    int lastEnable() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastEnable_;
    }
    int enables() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return enables_;
    }
    int statusRequests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return statusRequests_;
    }

private:
    bool offline() const { return state_.offline || state_.coverOpen || state_.paperOut; }

    std::string frame() const {
        std::string f(4, '\0');
        f[0] = static_cast<char>(0x10 | (state_.drawer ? 0x04 : 0) | (offline() ? 0x08 : 0) |
                                 (state_.coverOpen ? 0x20 : 0));
        f[1] = static_cast<char>(state_.recoverableError ? 0x40 : 0);
        f[2] = static_cast<char>((state_.nearEnd ? 0x03 : 0) | (state_.paperOut ? 0x0C : 0));
        return f;
    }

    std::string answer(char n) const {
        int b = 0x12;
        switch (n) {
        case 1: b |= (state_.drawer ? 0x04 : 0) | (offline() ? 0x08 : 0); break;
        case 2: b |= (state_.coverOpen ? 0x04 : 0) | (state_.paperOut ? 0x20 : 0) |
                     (state_.recoverableError ? 0x40 : 0); break;
        case 3: b |= state_.recoverableError ? 0x40 : 0; break;
        case 4: b |= (state_.nearEnd ? 0x0C : 0) | (state_.paperOut ? 0x60 : 0); break;
        default: return std::string();
        }
        return std::string(1, static_cast<char>(b));
    }

    const std::string kConfirm = std::string("\x1d\x28\x48\x06\x00\x30\x30", 7);
    mutable std::mutex mutex_;
    State state_;
    std::string in_;
    int enabled_ = 0;
    int lastEnable_ = -1;
    int enables_ = 0;
    int statusRequests_ = 0;
};

// What the program's reads of s get, until count bytes came (or ten reads).
inline std::string readText(StreamHandle s, std::size_t count) {
    std::string got;
    for (int reads = 0; reads < 10 && got.size() < count; ++reads) {
        char buffer[64];
        const int n = TlRead(s, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace pushing

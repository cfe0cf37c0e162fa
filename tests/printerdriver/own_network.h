// A network namespace of the test's own (only its loopback in it), where a
// printer on loopback can go silent for real (nftables drops its packets,
// so no kernel answers for it) and forget its connections as a rebooted
// printer does (`ss -K`, unheard while silenced). Needs root, ip, nft and
// ss (CI runs as root and has them). Where the namespace cannot be made the
// test skips, saying why, and fails under CI=true.
//
//     void SetUp() override {
//         ownnet::enter();
//         if (IsSkipped() || HasFatalFailure()) return;
//         ...
//     }
#pragma once

#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace ownnet {

// Runs a shell command quietly; whether it succeeded.
inline bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Moves the calling thread (and the threads and processes it starts from
// now on) into a network namespace of its own with its loopback up, once
// per process. "" or why not.
inline std::string ownNetwork() {
    static const std::string why = [] {
        if (unshare(CLONE_NEWNET) != 0)
            return std::string("cannot make a network namespace: ") + std::strerror(errno);
        if (!run("ip link set lo up")) return std::string("cannot bring up the namespace's loopback (ip)");
        if (!run("nft add table inet tlx")) return std::string("cannot use nftables (nft) in the namespace");
        return std::string();
    }();
    return why;
}

// Enters the namespace, or skips the test (fails it under CI=true).
inline void enter() {
    const std::string why = ownNetwork();
    if (why.empty()) return;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "skipped under CI: " << why;
    GTEST_SKIP() << why;
}

// Drops every packet to and from port in the namespace: the printer is
// switched off.
inline void silence(unsigned short port) {
    run("nft add chain inet tlx in '{ type filter hook input priority 0; }'");
    ASSERT_TRUE(run("nft add rule inet tlx in tcp dport " + std::to_string(port) + " drop"));
    ASSERT_TRUE(run("nft add rule inet tlx in tcp sport " + std::to_string(port) + " drop"));
}
inline void unsilence() { ASSERT_TRUE(run("nft flush chain inet tlx in")); }

// The printer on port restarts: it forgets its connections without a word
// (the resets `ss -K` sends are dropped), then answers again, now with a
// reset for anything on a connection it forgot.
inline void reboot(unsigned short port) {
    ASSERT_NO_FATAL_FAILURE(silence(port));
    ASSERT_TRUE(run("ss -K sport = :" + std::to_string(port)));
    ASSERT_NO_FATAL_FAILURE(unsilence());
}

}  // namespace ownnet

// A printer that goes silent or forgets the connection, for real, in a
// network namespace of the test's own (own_network.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "TilloroApi.h"
#include "loopback.h"
#include "own_network.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ownnet::silence;
using ownnet::unsilence;

class DeadConnection : public testing::Test {
protected:
    void SetUp() override {
        ownnet::enter();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_FILE), 1);
        loopback::startSockets();
    }
};

// A printer switched off while the connection is idle: keep-alive finds it
// within its bound (1 s idle, 1 s apart, 2 probes: about 3 s).
TEST_F(DeadConnection, ASilentPrinterIsFoundWithinTheKeepAliveBound) {
    loopback::Listener listener;
    const std::string address =
        "tcp://127.0.0.1:" + std::to_string(listener.port()) + "?keepalive=1,1,2&timeout=1000";
    StreamHandle s = TlOpenUriA(address.c_str());
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    const loopback::Socket printer = listener.accept(2000);
    ASSERT_NE(printer, loopback::noSocket);
    silence(listener.port());
    const Clock::time_point start = Clock::now();
    int result = 0;
    char buffer[16];
    while (result >= 0 && Clock::now() - start < 30s) result = TlRead(s, buffer, sizeof buffer);
    const auto took = Clock::now() - start;
    EXPECT_LT(result, 0) << "the dead connection was not found";
    EXPECT_LT(took, 15s);
    EXPECT_NE(std::string(TlLastErrorMessage()), "") << TlLastErrorMessage();
    std::printf("found after %.1f s: %s\n", std::chrono::duration<double>(took).count(), TlLastErrorMessage());
    TlClose(s);
    unsilence();
    loopback::close(printer);
}

// A printer that rebooted has forgotten the connection: the next receipt
// is never reported as delivered.
TEST_F(DeadConnection, AReceiptToARebootedPrinterIsNotReportedDelivered) {
    loopback::Listener listener;
    const std::string address = "tcp://127.0.0.1:" + std::to_string(listener.port()) + "?timeout=2000";
    StreamHandle s = TlOpenUriA(address.c_str());
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    const loopback::Socket printer = listener.accept(2000);
    ASSERT_NE(printer, loopback::noSocket);
    // Forgotten without a word, then reachable again.
    ownnet::reboot(listener.port());
    const std::string receipt(1009, 'x');
    bool failed = false;
    for (int i = 0; i < 2 && !failed; ++i) {
        const int n = TlWrite(s, receipt.data(), static_cast<int>(receipt.size()));
        failed = n != static_cast<int>(receipt.size());
        std::this_thread::sleep_for(100ms);
    }
    if (failed) std::printf("write: %s\n", TlLastErrorMessage());
    if (!failed) {
        TlClose(s);
        std::printf("close: %d %s\n", TlLastError(), TlLastErrorMessage());
        EXPECT_NE(TlLastError(), TL_ERROR_NONE) << "the close reported the receipts as delivered";
    } else {
        EXPECT_EQ(TlLastError(), TL_ERROR_DISCONNECTED);
        // Said so, with the bytes nothing vouches for: the receipt before.
        const std::string reason = TlLastErrorMessage();
        EXPECT_NE(reason.find("it no longer knows the connection"), std::string::npos) << reason;
        EXPECT_NE(reason.find(" bytes written were not acknowledged and may not have printed"), std::string::npos)
            << reason;
        TlClose(s);
    }
    loopback::close(printer);
}

}  // namespace

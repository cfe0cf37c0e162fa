// The stream classes and the flat functions are one connection: the same
// failure, met through either, leaves the same TlLastError and
// TlLastErrorMessage, with our driver behind them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "TilloroEx.h"
#include "loopback.h"
#include "test_support.h"

using ::testing::Not;
using ::testing::IsEmpty;

namespace {

// The message is copied into a string, so the first outcome stays intact while the second way of
// failing writes its own error.
struct Outcome {
    int code;
    std::string message;
};

// Call it straight after the failure: a driver call that succeeds in between clears the error.
Outcome lastOutcome() { return {TlLastError(), TlLastErrorMessage()}; }

// Runs the class's way and the flat way of one failure, each after a
// success that clears the thread's error, and returns both outcomes.
std::pair<Outcome, Outcome> bothWays(const std::function<void()>& byClass,
                                     const std::function<void()>& byHandle) {
    TlApiInitA(driverFile());  // clears the error
    byClass();
    // Read before the second TlApiInitA, which would wipe it.
    const Outcome viaClass = lastOutcome();
    // Without this second reset, a flat call that recorded nothing would still show the class's
    // error, and the two outcomes would compare equal.
    TlApiInitA(driverFile());
    byHandle();
    return {viaClass, lastOutcome()};
}

#if defined(_WIN32)
// Opening these names has to fail, so they must not exist on the machine that runs the tests.
const char kMissingSerial[] = "COM219";
const char kMissingParallel[] = "LPT7";
#else
const char kMissingSerial[] = "/dev/ttyTilloroMissing0";
const char kMissingParallel[] = "/dev/usb/lpTilloroMissing";
#endif

class Surfaces : public BoundToDriver {
protected:
    void SetUp() override {
        // A failed assertion in the base ends only the base's SetUp, so the sockets are started
        // even when binding failed.
        BoundToDriver::SetUp();
        loopback::startSockets();
    }
};

TEST_F(Surfaces, AFailedOpenLeavesTheSameReasonThroughTheClassAndTheHandle) {
    // The refusal depends on nobody listening on this port until the last open below.
    const unsigned short closed = loopback::unusedPort();
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(closed);
    struct Case {
        const char* name;
        std::function<void()> byClass;
        std::function<void()> byHandle;
    };
    // In the class lambdas that open a temporary stream, the object is destroyed before
    // lastOutcome() reads the error. The comparison therefore also requires the destructor to
    // leave the error alone.
    const Case cases[] = {
        {"refused port", [&] { TilloroNet().open("127.0.0.1", closed, 2000); },
         [&] { EXPECT_EQ(TlOpenNet3("127.0.0.1", closed, 2000), nullptr); }},
        {"host that is no address", [] { TilloroNet().open("printer.invalid", 9100, 2000); },
         [] { EXPECT_EQ(TlOpenNet3("printer.invalid", 9100, 2000), nullptr); }},
        {"IPv4 shorthand", [] { TilloroNet().open("127.1", 9100, 2000); },
         [] { EXPECT_EQ(TlOpenNet3("127.1", 9100, 2000), nullptr); }},
        {"serial device missing", [] { TilloroCom().open(kMissingSerial, 9600); },
         [] { EXPECT_EQ(TlOpenCom2(kMissingSerial, 9600), nullptr); }},
        {"parallel device missing", [] { TilloroLpt().open(kMissingParallel); },
         [] { EXPECT_EQ(TlOpenLpt2(kMissingParallel), nullptr); }},
        {"USB printer absent", [] { TilloroUsb().open(0x1d6b, 0x7fff); },
         [] { EXPECT_EQ(TlOpenUsbById(0x1d6b, 0x7fff), nullptr); }},
        {"address refused", [&] { EXPECT_EQ(TilloroAddress::open(refused.c_str()), nullptr); },
         [&] { EXPECT_EQ(TlOpenUriA(refused.c_str()), nullptr); }},
        {"address malformed", [] { EXPECT_EQ(TilloroAddress::open(L"tcp://[::1"), nullptr); },
         [] { EXPECT_EQ(TlOpenUriW(L"tcp://[::1"), nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [viaClass, viaHandle] = bothWays(c.byClass, c.byHandle);
        // Only the flat outcome is checked for content; the two equalities below carry that over
        // to the class.
        EXPECT_NE(viaHandle.code, TL_ERROR_NONE);
        EXPECT_THAT(viaHandle.message, Not(IsEmpty()));
        EXPECT_EQ(viaClass.code, viaHandle.code);
        EXPECT_EQ(viaClass.message, viaHandle.message);
    }
    // The shipped C++ example's failure, in the driver's words.
    TilloroNet net;
    net.open("127.0.0.1", closed, 2000);
    EXPECT_EQ(TlLastError(), TL_ERROR_REFUSED);
}

// A printer that takes the connection and then says nothing, or hangs up.
TEST_F(Surfaces, AFailedReadLeavesTheSameReasonThroughTheClassAndTheHandle) {
    // One listener serves both cases. Each way opens its own connection, so it accepts four in
    // all.
    loopback::Listener printer;
    ASSERT_TRUE(printer.ok());
    struct Case {
        const char* name;
        bool hangUp;  // the printer closes the connection before the read
    };
    for (const Case c : {Case{"nothing in time", false}, Case{"printer hung up", true}}) {
        SCOPED_TRACE(c.name);
        char buffer[16];
        // The stream and the handle live outside the lambdas, so closing them comes after both
        // outcomes are read and cannot change the error being compared.
        TilloroNet net;
        StreamHandle handle = nullptr;
        const auto [viaClass, viaHandle] = bothWays(
            [&] {
                net.open(printer.address(), printer.port(), 300);
                // A failed assertion here leaves only the lambda; bothWays goes on and the
                // comparisons below still run.
                ASSERT_TRUE(net.isOpen()) << TlLastErrorMessage();
                const loopback::Socket peer = printer.accept(2000);
                // The order decides the case: closed before the read, the peer is a printer that
                // hung up; kept open until after it, one that stays silent until the 300 ms run
                // out.
                if (c.hangUp) loopback::close(peer);
                // Zero and a negative result both count as a failed read here; the recorded code
                // tells the two cases apart.
                EXPECT_LE(net.read(buffer, sizeof buffer), 0);
                if (!c.hangUp) loopback::close(peer);
            },
            [&] {
                handle = TlOpenNet3(printer.address(), printer.port(), 300);
                ASSERT_NE(handle, nullptr) << TlLastErrorMessage();
                const loopback::Socket peer = printer.accept(2000);
                if (c.hangUp) loopback::close(peer);
                EXPECT_LE(TlRead(handle, buffer, sizeof buffer), 0);
                if (!c.hangUp) loopback::close(peer);
            });
        TlClose(handle);
        EXPECT_EQ(viaHandle.code, c.hangUp ? TL_ERROR_DISCONNECTED : TL_ERROR_TIMED_OUT)
            << viaHandle.message;
        EXPECT_EQ(viaClass.code, viaHandle.code);
        EXPECT_EQ(viaClass.message, viaHandle.message);
    }
}

// The additions for C++ reach the same printer as the handles do.
TEST_F(Surfaces, AnAddressOpensAStreamWhoseStatusCanBeAsked) {
    loopback::Listener printer;
    ASSERT_TRUE(printer.ok());
    const std::string address = "tcp://127.0.0.1:" + std::to_string(printer.port()) + "?timeout=500";
    std::unique_ptr<TilloroStream> stream = TilloroAddress::open(address.c_str());
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    const loopback::Socket peer = printer.accept(2000);
    ASSERT_NE(peer, loopback::noSocket);
    TlPrinterStatus status;
    // The peer is accepted but never written to, so the query runs out its own 300 ms.
    EXPECT_EQ(tilloroQueryStatus(*stream, 300, status), 0);  // it answers nothing
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_THAT(TlLastErrorMessage(), ::testing::HasSubstr("no answer"));
    EXPECT_EQ(tilloroPortStatus(*stream), -1);  // a network printer has none
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
    // Two bytes, 0x1b and '@'. The write that succeeds must also clear the NOT_SUPPORTED left by
    // the port status call.
    EXPECT_EQ(stream->write("\x1b@", 2), 2);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    // The stream ends first, while the printer's side is still open.
    stream.reset();
    loopback::close(peer);
}

}  // namespace

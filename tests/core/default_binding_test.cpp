// Binding to the default driver library. Built twice: against a TilloroEx
// whose default library is the fake (DEFAULT_DRIVER_AVAILABLE=1) and against
// one whose default library does not exist (0). Each test case runs in a
// fresh process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "TilloroEx.h"
#include "test_support.h"

using ::testing::ElementsAre;

namespace {

#if DEFAULT_DRIVER_AVAILABLE

// Checks which driver library ends up bound when the caller names none, a missing one, or one too
// late. With the fake as the default, init falls back to it and returns 1; with no loadable
// default, init returns 0 and opens fail with a reason until a loadable file is named. The first
// successful bind holds for the rest of the process, so failing inits must come before the one
// that binds. serialOpenReachesFullFake() is the proof of which library was bound.
TEST(DefaultDriver, InitWithoutAPathBindsTheDefault) {
    EXPECT_EQ(TlApiInitA(nullptr), 1);
    EXPECT_TRUE(serialOpenReachesFullFake());
}

TEST(DefaultDriver, InitWithAMissingFileFallsBackToTheDefault) {
    EXPECT_EQ(TlApiInitA("no-such-driver-library"), 1);
    EXPECT_TRUE(serialOpenReachesFullFake());
}

// A fallback counts as success: the code stays TL_ERROR_NONE, so only the message reveals that the
// named file is not the one in use.
TEST(DefaultDriver, AFallBackSaysWhy) {
    EXPECT_EQ(TlApiInitA("no-such-driver-library"), 1);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    EXPECT_THAT(TlLastErrorMessage(),
                ::testing::AllOf(::testing::StartsWith("could not load no-such-driver-library: "),
                                 ::testing::HasSubstr(" instead")));
}

TEST(DefaultDriver, WideInitWithAMissingFileFallsBackToTheDefault) {
    EXPECT_EQ(TlApiInitW(L"no-such-driver-library"), 1);
    EXPECT_TRUE(serialOpenReachesFullFake());
}

// Constructing a stream is enough to bind, no open needed, so the object can go out of scope at
// once.
TEST(DefaultDriver, FirstStreamBindsTheDefaultAndLaterInitsChangeNothing) {
    { TilloroLpt lpt; }
    EXPECT_EQ(TlApiInitA(partialFakeDriverPath()), 1);  // lacks "OpenComA"
    EXPECT_TRUE(serialOpenReachesFullFake());
}

#else

TEST(NoDefaultDriver, InitFailsUntilALoadableFileIsNamed) {
    EXPECT_EQ(TlApiInitA(nullptr), 0);
    EXPECT_EQ(TlApiInitA("no-such-driver-library"), 0);
    EXPECT_EQ(TlApiInitA(""), 0);  // not the program itself
    EXPECT_EQ(TlApiInitW(L""), 0);
    EXPECT_EQ(TlApiInitW(nullptr), 0);
    EXPECT_EQ(TlApiInitW(L"no-such-driver-library"), 0);
    EXPECT_EQ(TlApiInitA(fakeDriverPath()), 1);
    EXPECT_TRUE(serialOpenReachesFullFake());
}

TEST(NoDefaultDriver, OpensSayThatNoLibraryCouldBeLoaded) {
    EXPECT_EQ(TlOpenCom2("COM1", 9600), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_NO_DRIVER);
    EXPECT_THAT(TlLastErrorMessage(),
                ::testing::AllOf(::testing::HasSubstr("cannot open serial port COM1"),
                                 ::testing::HasSubstr("could not load no-such-default-driver-library")));
    // The message follows the latest failure: it now names the file given to init, no longer the
    // default library.
    EXPECT_EQ(TlApiInitA("no-such-driver-library"), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_NO_DRIVER);
    EXPECT_THAT(TlLastErrorMessage(), ::testing::HasSubstr("could not load no-such-driver-library: "));
}

// Stream objects stay closed and transfer 0 bytes, where the flat opens below report the same
// condition as a null handle.
TEST(NoDefaultDriver, StreamsWithoutALibraryAreUsableAndNeverOpen) {
    TilloroCom com;
    TilloroLpt lpt;
    TilloroNet net;
    TilloroUsb usb;
    com.open("COM1", 9600);
    com.open(L"COM1", 9600);
    lpt.open("LPT1");
    lpt.open(L"LPT1");
    net.open("127.0.0.1", 9100, 100);
    usb.open();
    usb.open(1, 2);
    char buffer[4];
    for (TilloroStream* s : {static_cast<TilloroStream*>(&com), static_cast<TilloroStream*>(&lpt),
                             static_cast<TilloroStream*>(&net), static_cast<TilloroStream*>(&usb)}) {
        EXPECT_FALSE(s->isOpen());
        EXPECT_EQ(s->write("abc", 3), 0);
        EXPECT_EQ(s->read(buffer, 4), 0);
        s->close();
    }
    EXPECT_EQ(TlOpenNet("127.0.0.1"), nullptr);
    EXPECT_EQ(TlOpenUsb(), nullptr);
    EXPECT_TRUE(driverCalls().empty());
    // Nothing was bound, so a named library can still be chosen.
    EXPECT_EQ(TlApiInitA(fakeDriverPath()), 1);
    EXPECT_TRUE(serialOpenReachesFullFake());
}

#endif

}  // namespace

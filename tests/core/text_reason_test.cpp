// Text through the flat interface against the recording fake: our own wide
// functions hand the driver UTF-8 (not the ANSI code page) and refuse what
// is no text; reasons are one line of valid UTF-8 whatever the driver or
// the caller's names hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "TilloroApi.h"
#include "TilloroStreams.h"
#include "test_support.h"
#include "utf8.h"

using ::testing::HasSubstr;

namespace {

// Checks text in both directions through the flat API: the names the driver receives and the
// reasons the caller reads back. A test scripts a result or reason in the fake where it needs one,
// makes the call, then compares the call log, the error code or the message. Log and scripts are
// shared by the whole process, so the fixture resets them before each test and the table loops do
// so again for each case. The log test at the end binds the driver itself, after setting an
// environment variable.
class TextTest : public BoundDriverTest {};

// Valid UTF-8 without control characters: what copyOneLine leaves as it is.
bool isOneLineOfUtf8(const std::string& text) { return tilloro::oneLine(text) == text; }

TEST_F(TextTest, OurWideOpensHandTheDriverUtf8) {
    struct Case {
        const char* name;
        std::function<StreamHandle()> open;
        const char* call;
    };
    // The log shows bytes outside ASCII as \xNN: U+4E2D is E4 B8 AD and U+00E9 is C3 A9. U+1F5A8
    // is a surrogate pair where wchar_t has 16 bits, and its halves have to be joined into the one
    // sequence F0 9F 96 A8. The number after the name is the timeout, 900 from the address and 0
    // where none is given.
    const Case cases[] = {
        {"queue", [] { return TlOpenQueueW(L"Kasse\u4E2D"); }, "OpenQueue(\"Kasse\\xE4\\xB8\\xAD\",0)"},
        {"address", [] { return TlOpenUriW(L"queue:Kasse\u4E2D?timeout=900"); },
         "OpenQueue(\"Kasse\\xE4\\xB8\\xAD\",900)"},
        {"beyond 16 bits", [] { return TlOpenQueueW(L"Bon \U0001F5A8"); },
         "OpenQueue(\"Bon \\xF0\\x9F\\x96\\xA8\",0)"},
        {"accent", [] { return TlOpenQueueW(L"Caf\u00E9"); }, "OpenQueue(\"Caf\\xC3\\xA9\",0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakedriver::reset();
        StreamHandle stream = c.open();
        ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
        TlClose(stream);
        // Stops the test before [0] would index an empty log. The close is logged after the open,
        // so entry 0 is still the open.
        ASSERT_FALSE(driverCalls().empty());
        EXPECT_EQ(driverCalls()[0], c.call);
    }
    fakedriver::reset();
    TilloroQueue queue;
    queue.open(L"Kasse\u4E2D");
    EXPECT_TRUE(queue.isOpen());
    queue.close();
    EXPECT_EQ(driverCalls()[0], "OpenQueue(\"Kasse\\xE4\\xB8\\xAD\",0)");
}

TEST_F(TextTest, WideTextThatIsNoTextIsRefusedBeforeTheDriver) {
    // Read through the ANSI code page, the lone surrogate became "?", which
    // turned this into serial:COM1?baud=9600 and opened COM1.
    const wchar_t serial[] = {L's', L'e', L'r', L'i', L'a', L'l', L':', L'C', L'O', L'M', L'1',
                              static_cast<wchar_t>(0xD800), L'b', L'a', L'u', L'd', L'=', L'9',
                              L'6', L'0', L'0', 0};
    const wchar_t queue[] = {L'K', L'a', L's', L's', L'e', static_cast<wchar_t>(0xDC00), 0};
    struct Case {
        const char* name;
        std::function<StreamHandle()> open;
        const char* says;
    };
    // Positions count from 1: serial:COM1 has 11 characters, so the surrogate is number 12, and
    // after the five of Kasse it is number 6.
    const Case cases[] = {
        {"address", [&] { return TlOpenUriW(serial); },
         "is not valid text (unpaired surrogate 0xD800 at character 12)"},
        {"queue", [&] { return TlOpenQueueW(queue); },
         "is not valid text (unpaired surrogate 0xDC00 at character 6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakedriver::reset();
        EXPECT_EQ(c.open(), nullptr);
        EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
        EXPECT_THAT(TlLastErrorMessage(), HasSubstr(c.says));
        EXPECT_TRUE(isOneLineOfUtf8(TlLastErrorMessage())) << TlLastErrorMessage();
        EXPECT_TRUE(driverCalls().empty());
    }
    TilloroQueue stream;
    stream.open(queue);
    EXPECT_FALSE(stream.isOpen());
    // Looks only for the name, so other driver calls may be logged here, and an empty log passes.
    for (const std::string& call : driverCalls()) EXPECT_EQ(call.find("Kasse"), std::string::npos);
}

// A port name in a wide address reaches the 8-bit port entries as they take
// it: UTF-8 on Linux, the ANSI code page on Windows, where a name the code
// page lacks is refused rather than opened as "COM?".
TEST_F(TextTest, PortNamesOfWideAddressesReachThe8BitEntriesExactly) {
    StreamHandle stream = TlOpenUriW(L"serial:COM\u4E2D?baud=9600");
#ifdef _WIN32
    BOOL lossy = FALSE;
    char ansi[16] = {};
    // Without best-fit mapping, a character the code page lacks sets lossy instead of turning into
    // a similar one. The machine's code page therefore decides which outcome the test expects.
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"COM\u4E2D", -1, ansi, sizeof ansi, nullptr,
                        &lossy);
    if (lossy) {
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
        EXPECT_THAT(TlLastErrorMessage(), HasSubstr("\"COM\xE4\xB8\xAD\" has characters"));
        EXPECT_TRUE(driverCalls().empty());
        return;
    }
#endif
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    TlClose(stream);
    ASSERT_FALSE(driverCalls().empty());
#ifdef _WIN32
    // The 15 characters end at the first \x, since the byte values after it depend on the code
    // page.
    EXPECT_EQ(driverCalls()[0].substr(0, 15), "OpenComA(\"COM\\x");
#else
    EXPECT_EQ(driverCalls()[0], "OpenComA(\"COM\\xE4\\xB8\\xAD\",9600)");
#endif
}

TEST_F(TextTest, ReasonsQuoteWideNamesInUtf8) {
    fakedriver::script("OpenComA", -1);
    EXPECT_EQ(TlOpenCom(L"COM\u4E2D", 9600), nullptr);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("serial port COM\xE4\xB8\xAD"));
    // The fixture has already bound the fake, so this returns 1 although the other driver was not
    // loaded. Only the message tells the caller.
    EXPECT_EQ(TlApiInitW(L"other-driver-\u4E2D"), 1);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("other-driver-\xE4\xB8\xAD was not loaded"));
}

TEST_F(TextTest, ADriversReasonBecomesOneLineOfUtf8) {
    fakedriver::script("OpenLptA", -1);
    fakedriver::setReason(TL_ERROR_IO, "first line\nforged: second\r\n\x1b[31mred\xFF");
    EXPECT_EQ(TlOpenLpt2("LPT1"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_IO);
    // Each line break character becomes one space, so \r\n gives two. ESC and the stray 0xFF each
    // become U+FFFD, which is EF BF BD.
    EXPECT_STREQ(TlLastErrorMessage(),
                 "first line forged: second  \xEF\xBF\xBD[31mred\xEF\xBF\xBD");

    // Cut by the driver to TilloroEx's buffer in the middle of a character:
    // the part is dropped.
    for (const size_t pad : {0, 1, 2}) {
        SCOPED_TRACE(pad);
        // The characters are three bytes long, so padding of 0, 1 and 2 moves the cut to each
        // position within a character.
        std::string longReason(pad, 'x');
        while (longReason.size() < 1100) longReason += "\xE4\xB8\xAD";
        fakedriver::script("OpenLptA", -1);
        fakedriver::setReason(TL_ERROR_IO, longReason);
        EXPECT_EQ(TlOpenLpt2("LPT1"), nullptr);
        const std::string message = TlLastErrorMessage();
        EXPECT_TRUE(isOneLineOfUtf8(message));
        EXPECT_GE(message.size(), 1020u);
        EXPECT_LE(message.size(), 1023u);
        // The message must be an exact prefix of the reason. A U+FFFD in place of the cut
        // character would also be valid UTF-8 of a fitting length, and only this check catches it.
        EXPECT_EQ(longReason.compare(0, message.size(), message), 0);
    }
}

TEST_F(TextTest, OurOwnLongReasonsAreCutAtACharacter) {
    for (const size_t pad : {0, 1, 2}) {
        SCOPED_TRACE(pad);
        std::string address(pad, 'x');
        while (address.size() < 1100) address += "\xE4\xB8\xAD";
        EXPECT_EQ(TlOpenUriA(address.c_str()), nullptr);  // no scheme
        const std::string message = TlLastErrorMessage();
        EXPECT_THAT(message, HasSubstr("no scheme"));
        EXPECT_TRUE(isOneLineOfUtf8(message));
        // Dropping a cut character loses at most two bytes, so a limit of 1023 leaves at least
        // 1021, however long the text around the address is.
        EXPECT_GE(message.size(), 1021u);
        EXPECT_LE(message.size(), 1023u);
    }
}

TEST_F(TextTest, AnEscapedLineBreakInAnAddressIsRefusedNotLogged) {
    // Decoded, %0A would put a line break into the queue name, and the rest would read like a log
    // line of its own.
    EXPECT_EQ(TlOpenUriA("queue:Kasse%0Atilloro: closed print queue Kasse"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_BAD_ARGUMENT);
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("\"%0A\" stands for a control character"));
    EXPECT_TRUE(isOneLineOfUtf8(TlLastErrorMessage()));
    EXPECT_TRUE(driverCalls().empty());
}

TEST(TextLog, ANameWithALineBreakCannotForgeALogLine) {
#if defined(_WIN32)
    _putenv_s("TILLORO_DEBUG", "1");
#else
    setenv("TILLORO_DEBUG", "1", 1);
#endif
    ASSERT_EQ(TlApiInitA(fakeDriverPath()), 1);
    fakedriver::reset();
    // The open is made to fail, so the words "opened serial port" can only come from the name.
    fakedriver::script("OpenComA", -1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TlOpenCom2("COM1\ntilloro: opened serial port COM1", 9600), nullptr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("tilloro: open serial port COM1 tilloro: opened serial port COM1"));
    for (size_t start = 0; start < log.size();) {
        const size_t end = log.find('\n', start);
        // Every line has to end in a line break. The assertion also ends the loop: with npos, end
        // + 1 would wrap to 0 and the walk would start over.
        ASSERT_NE(end, std::string::npos);
        // 9 is the length of the prefix "tilloro: ", which each line must start with.
        EXPECT_EQ(log.compare(start, 9, "tilloro: "), 0) << log.substr(start, end - start);
        start = end + 1;
    }
}

}  // namespace

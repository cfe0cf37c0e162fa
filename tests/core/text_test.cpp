// The text helpers both libraries share: wide text to UTF-8 (UTF-16 under
// Windows, UTF-32 on Linux), and reasons and log lines made one line of
// valid UTF-8 that is cut at a character boundary.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "debug_log_line.h"
#include "utf8.h"
#ifdef _WIN32
#include "win32_system_text.h"
#endif

namespace {

using tilloro::appendUtf8;
using tilloro::copyOneLine;
using tilloro::oneLine;
using tilloro::utf8ForDisplay;

// U+FFFD, the replacement character, spelled as its three UTF-8 bytes.
const std::string kReplacement = "\xEF\xBF\xBD";

// Returns whatever appendUtf8 put in out, also when it refuses the text, so a caller has to look
// at ok. The reason is asked for only when why is not null.
std::string strict(const std::wstring& text, bool& ok, std::string* why = nullptr) {
    std::string out;
    ok = appendUtf8(text.data(), text.size(), out, why);
    return out;
}

TEST(WideToUtf8, CharactersOfEveryLengthConvertDirectly) {
    struct Case {
        const wchar_t* text;
        const char* utf8;
    };
    const Case cases[] = {
        {L"Kasse", "Kasse"},
        {L"Kasse\u4E2D", "Kasse\xE4\xB8\xAD"},
        {L"caf\u00E9 \u20AC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {L"\U0001F5A8", "\xF0\x9F\x96\xA8"},  // a pair of surrogates in UTF-16
        {L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {L"", ""},
    };
    // For valid text the strict and the display conversion must agree byte for byte; they may
    // differ only where the strict one refuses.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        bool ok = false;
        EXPECT_EQ(strict(c.text, ok), c.utf8);
        EXPECT_TRUE(ok);
        EXPECT_EQ(utf8ForDisplay(c.text), c.utf8);
    }
}

TEST(WideToUtf8, WhatIsNoTextIsRefusedAndShownAsReplacement) {
    std::wstring cases[] = {
        {L'C', L'O', L'M', L'1', static_cast<wchar_t>(0xD800), L'b'},  // high half alone
        {L'a', static_cast<wchar_t>(0xDC00)},                          // low half alone
        {L'a', static_cast<wchar_t>(0xDBFF)},                          // high half at the end
        {static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xD800)},  // halves swapped
    };
    for (const std::wstring& text : cases) {
        bool ok = true;
        std::string why;
        strict(text, ok, &why);
        EXPECT_FALSE(ok);
        // The prefix 0xD fits both halves, high (0xD800 to 0xDBFF) and low (0xDC00 to 0xDFFF), so
        // one check serves all four cases.
        EXPECT_NE(why.find("unpaired surrogate 0xD"), std::string::npos) << why;
        const std::string shown = utf8ForDisplay(text.data(), text.size());
        EXPECT_NE(shown.find(kReplacement), std::string::npos);
        // oneLine changes any byte that is not valid UTF-8, so text that comes back equal was
        // valid already.
        EXPECT_EQ(oneLine(shown), shown);  // valid UTF-8
    }
    bool ok = true;
    std::string why;
    // Positions count from 1: C, O, M and 1 come first, so the lone half is character 5.
    strict(std::wstring{L'C', L'O', L'M', L'1', static_cast<wchar_t>(0xD800)}, ok, &why);
    EXPECT_EQ(why, "unpaired surrogate 0xD800 at character 5");
    // A wchar_t of two bytes cannot hold 0x110000; the cast would cut it to 0, so this part runs
    // only where wchar_t has four.
    if (sizeof(wchar_t) == 4) {
        strict(std::wstring{L'a', static_cast<wchar_t>(0x110000)}, ok, &why);
        EXPECT_FALSE(ok);
        // why still held the surrogate message from above, so equality also shows that a new
        // reason replaces the old one.
        EXPECT_EQ(why, "value above U+10FFFF 0x110000 at character 2");
        EXPECT_EQ(utf8ForDisplay(std::wstring{static_cast<wchar_t>(0x110000)}.c_str()), kReplacement);
    }
}

TEST(OneLine, LineBreaksControlsAndBadBytesCannotLeaveIt) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A tab or line break becomes one space per byte, so \r\n gives two. Any other control, and
    // the separators U+2028 and U+2029, becomes one replacement for the whole character (C2 85
    // gives one), while bytes that form no character are replaced one by one (ED A0 80 gives
    // three).
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\nb\r\nc\td", "a b  c d"},
        {"COM1\n" "tilloro: closed", "COM1 tilloro: closed"},
        {"title\x1b]0;x\x07", "title" + kReplacement + "]0;x" + kReplacement},
        {std::string("nul\0in", 6), "nul" + kReplacement + "in"},
        {"del\x7F", "del" + kReplacement},
        {"c1 \xC2\x85 line \xE2\x80\xA8 para \xE2\x80\xA9", "c1 " + kReplacement + " line " +
                                                               kReplacement + " para " + kReplacement},
        {"\xFF bad", kReplacement + " bad"},
        {"over\xC0\x80long", "over" + kReplacement + kReplacement + "long"},
        {"surrogate \xED\xA0\x80", "surrogate " + kReplacement + kReplacement + kReplacement},
        {"cut \xE4\xB8", "cut " + kReplacement + kReplacement},
        {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x96\xA8", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x96\xA8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(oneLine(c.in), c.out);
    }
}

TEST(OneLine, CutsAtACharacterBoundaryForEverySize) {
    const std::string text = "ab\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x96\xA8z";  // 1,1,2,3,4,1 bytes
    // Running sums of those lengths: the only places where a cut splits no character.
    const size_t boundaries[] = {0, 1, 2, 4, 7, 11, 12};
    // Size 13 is the first that holds all 12 bytes and the terminator; 14 shows that spare room
    // changes nothing.
    for (size_t size = 1; size <= text.size() + 2; ++size) {
        SCOPED_TRACE(size);
        char out[32];
        // Filled so that a missing terminator shows up as 'x' instead of a chance zero.
        std::memset(out, 'x', sizeof out);
        const size_t n = copyOneLine(text.data(), text.size(), out, size);
        size_t expected = 0;
        // The list ascends, so the last match is the largest boundary that leaves a byte for the
        // terminator. Size 7 leaves 6 bytes, and the three-byte character would end at 7, so 4 is
        // expected.
        for (size_t b : boundaries)
            if (b <= size - 1) expected = b;
        EXPECT_EQ(n, expected);
        EXPECT_EQ(out[n], '\0');
        EXPECT_EQ(std::string(out, n), text.substr(0, expected));
    }
    // 1022 bytes and a character of three: the character goes whole.
    const std::string reason = std::string(1022, 'a') + "\xE4\xB8\xAD";
    char stored[1024];
    // 1023 bytes are usable, but the character would need 1025 in all, so one byte stays unused.
    EXPECT_EQ(copyOneLine(reason.data(), reason.size(), stored, sizeof stored), 1022u);
    EXPECT_EQ(std::string(stored), std::string(1022, 'a'));
}

TEST(OneLine, AReasonCutAtAByteLosesOnlyTheCutCharacter) {
    const std::string text = "ab\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x96\xA8";
    // Indexed by cut: at 3 the two-byte character has only its lead byte, so 2 remain; at 8 to 10
    // the four-byte one is incomplete, so 7 remain.
    const size_t whole[] = {0, 1, 2, 2, 4, 4, 4, 7, 7, 7, 7, 11};  // for each cut length
    for (size_t cut = 0; cut <= text.size(); ++cut)
        EXPECT_EQ(tilloro::withoutCutCharacter(text.data(), cut), whole[cut]) << cut;
    EXPECT_EQ(tilloro::withoutCutCharacter("\xFF\xFF", 2), 2u);  // not a cut: left to oneLine
}

// Turns variable arguments into the va_list that write takes. The array reference admits only
// buffers of exactly 1024 chars.
const char* logLine(char (&line)[1024], const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* written = tilloro::debuglog::write(line, "test: ", tilloro::debuglog::kInfo, format, args);
    va_end(args);
    return written;
}

TEST(DebugLogLine, IsOneLineOfUtf8WhateverItQuotes) {
    char line[1024];
    ::testing::internal::CaptureStderr();
    // The quoted name brings its own line break and a bad byte; only the break that ends the log
    // line may reach stderr.
    logLine(line, "open %s failed", "COM1\ntest: closed COM2\xFF");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "test: open COM1 test: closed COM2" + kReplacement + " failed\n");

    // A long line is cut at a character and still ends its line.
    std::string longName;
    // 1200 bytes, more than the line can hold, so the cut is certain to happen.
    for (int i = 0; i < 600; ++i) longName += "\xC3\xA9";
    ::testing::internal::CaptureStderr();
    logLine(line, "%s", longName.c_str());
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(written, line);
    ASSERT_LE(written.size(), 1023u);
    EXPECT_EQ(written.back(), '\n');
    EXPECT_EQ(written.find('\n'), written.size() - 1);
    // The final line break is left out because oneLine would turn it into a space.
    EXPECT_EQ(oneLine(written.substr(0, written.size() - 1)), written.substr(0, written.size() - 1));
    // Half a character would make the size even: 508 whole ones give 6 + 1016 + 1 = 1023.
    EXPECT_EQ(written.size() % 2, 1u);  // "test: " (6) + whole characters + "\n"
}

#ifdef _WIN32
// On a Russian or Chinese Windows the A form gave the ANSI code page
// ("???? ?? ??????" where that page lacks the letters); the reasons are UTF-8.
TEST(SystemMessage, IsUtf8InTheUsersLanguage) {
    const std::string russian =
        tilloro::win32::systemMessage(ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT));
    // An empty result means the language is not installed, which is no failure of the conversion.
    if (russian.empty()) GTEST_SKIP() << "this system has no Russian messages";
    EXPECT_EQ(oneLine(russian), russian);
    EXPECT_EQ(russian.find('?'), std::string::npos) << russian;
    // Cyrillic letters are two bytes in UTF-8, led by 0xD0 or 0xD1.
    EXPECT_TRUE(russian[0] == '\xD0' || russian[0] == '\xD1') << russian;
    // Windows ends its messages with a period and a line break; neither may remain.
    EXPECT_NE(russian.back(), '.');
    EXPECT_NE(russian.back(), '\n');
    // A code without a message gives an empty string, not a made-up text.
    EXPECT_EQ(tilloro::win32::systemMessage(0xDEADBEEF), "");
}
#endif

}  // namespace

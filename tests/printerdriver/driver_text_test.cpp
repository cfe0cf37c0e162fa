// The text of our driver's reasons, asked of the driver itself: one line of
// valid UTF-8 however the caller's names look, cut at a character boundary
// for whatever buffer the caller passes; and what a refused network
// address says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TilloroApi.h"  // the error codes
#include "driver_entries.h"
#include "utf8.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

bool isOneLineOfUtf8(const std::string& text) { return tilloro::oneLine(text) == text; }

// The driver's reason for refusing host, as GetLastErrorInfo gives it into
// a buffer of size bytes.
std::string refusal(const std::string& host, int size = 1024) {
    EXPECT_LT(ConnectNetPortByIp(host.c_str(), 9100, 100), 0);
    std::vector<char> message(static_cast<size_t>(size) + 1, 'x');
    EXPECT_EQ(GetLastErrorInfo(message.data(), size), TL_ERROR_BAD_ARGUMENT);
    return message.data();
}

TEST(DriverReasonText, IsOneLineOfUtf8CutAtACharacterForEverySize) {
    const std::string reason = refusal("printer\xE4\xB8\xAD\n\x1b.local\xFF");
    EXPECT_THAT(reason, HasSubstr("\"printer\xE4\xB8\xAD \xEF\xBF\xBD.local\xEF\xBF\xBD\""));
    EXPECT_TRUE(isOneLineOfUtf8(reason)) << reason;
    for (int size = 1; size <= static_cast<int>(reason.size()) + 1; ++size) {
        SCOPED_TRACE(size);
        const std::string cut = refusal("printer\xE4\xB8\xAD\n\x1b.local\xFF", size);
        ASSERT_LE(cut.size(), static_cast<size_t>(size - 1));
        EXPECT_GE(cut.size() + 3, static_cast<size_t>(size - 1));  // less than a character short
        EXPECT_EQ(reason.compare(0, cut.size(), cut), 0);
        EXPECT_TRUE(isOneLineOfUtf8(cut));
    }
    // Longer than the driver keeps: cut at a character too.
    std::string longName = "p";
    while (longName.size() < 1500) longName += "\xE4\xB8\xAD";
    const std::string kept = refusal(longName, 4096);
    EXPECT_GT(kept.size(), 700u);
    EXPECT_TRUE(isOneLineOfUtf8(kept));
}

TEST(DriverReasonText, RefusedAddressesSayWhatIsWrong) {
    for (const char* legacy : {"0x7f.1", "0x7f000001", "017700000001", "127.1", "2130706433"}) {
        SCOPED_TRACE(legacy);
        EXPECT_THAT(refusal(legacy),
                    HasSubstr("is no IPv4 address (write four decimal numbers 0 to 255"));
    }
    // TilloroEx looks names up, the entry does not: the reason says where.
    const std::string name = refusal("printer.local");
    EXPECT_THAT(name, HasSubstr("\"printer.local\" is not a numeric IPv4 or IPv6 address"));
    EXPECT_THAT(name, HasSubstr("tcp://printer.local"));
    EXPECT_THAT(name, Not(HasSubstr("looks up no host names")));
}

}  // namespace

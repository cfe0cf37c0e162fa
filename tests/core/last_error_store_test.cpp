// The per-thread last-error store both libraries keep an instance of: what a
// set leaves for the reader, what a clear takes back, and a reason longer
// than the store cut at a character, not inside one.
#include <gtest/gtest.h>

#include <string>

#include "last_error_store.h"

namespace {

using Store = tilloro::diagnostics::LastErrorStore<8>;  // 7 bytes of reason and the NUL

TEST(LastErrorStore, KeepsTheReasonAsOneLineCutAtACharacter) {
    struct Case {
        std::string reason;
        std::string kept;
        bool generic;
    };
    const Case cases[] = {
        {"gone", "gone", false},
        {"", "", true},                                      // the code's own words are used
        {"a\nb\tc", "a b c", false},                         // one line
        {"abcdefg", "abcdefg", false},                       // exactly full
        {"abcdefgh", "abcdefg", false},                      // cut at the end
        {"abcdef\xC3\xA9", "abcdef", false},                 // é would straddle the end
        {"abcd\xE2\x82\xAC!", "abcd\xE2\x82\xAC", false},  // € fits, '!' does not
    };
    for (const Case& c : cases) {
        Store store;
        store.set(9, c.reason);
        EXPECT_EQ(store.code, 9) << c.reason;
        EXPECT_EQ(std::string(store.message), c.kept) << c.reason;
        EXPECT_EQ(store.generic, c.generic) << c.reason;
    }
}

TEST(LastErrorStore, ClearTakesBackCodeAndReasonAndANewFailureIsKept) {
    Store store;
    store.set(7, "refused");
    store.clear();
    EXPECT_EQ(store.code, Store::kNone);
    EXPECT_TRUE(store.generic);
    EXPECT_STREQ(store.message, "");

    store.set(3, "busy");
    store.set(5, "");  // a later failure without words replaces the earlier reason
    EXPECT_EQ(store.code, 5);
    EXPECT_TRUE(store.generic);
    EXPECT_STREQ(store.message, "");
}

}  // namespace

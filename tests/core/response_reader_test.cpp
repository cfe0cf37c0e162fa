// The response reader on its own: byte sequences as a printer sends them,
// fed in every split, and what it makes of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "status/response_reader.h"

namespace {

using tilloro::status::Piece;
using tilloro::status::PieceKind;
using tilloro::status::ResponseReader;

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// "S:12 B:3722... O:41": each queued piece, kind and bytes in hex.
std::string describe(const ResponseReader& r) {
    std::string out;
    static const char* kinds = "SFBXO";
    for (const Piece& p : r.queued()) {
        if (!out.empty()) out += ' ';
        out += kinds[static_cast<int>(p.kind)];
        out += ':';
        for (unsigned char c : p.bytes) {
            static const char* hex = "0123456789abcdef";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        if (!p.understood) out += '?';
    }
    return out;
}

// Feeds input in the pieces that the cut positions give.
void feedCut(ResponseReader& r, const std::string& input, const std::vector<size_t>& cuts) {
    size_t from = 0;
    for (size_t cut : cuts) {
        r.feed(input.data() + from, cut - from, true);
        from = cut;
    }
    r.feed(input.data() + from, input.size() - from, true);
}

struct SequenceCase {
    const char* name;
    std::string input;
    bool serial;
    const char* pieces;  // describe() once everything has come
};

// Every split into two reads and byte by byte give the same pieces, and
// the program's read gets every byte back, in order.
TEST(ResponseReader, SequencesGiveTheSamePiecesHoweverTheyAreSplit) {
    const SequenceCase cases[] = {
        {"status answer", bytes({0x12}), false, "S:12"},
        {"pushed frame", bytes({0x18, 0x00, 0x0c, 0x00}), false, "F:18000c00"},
        {"confirmation whose id looks like status bytes", std::string("\x37\x22" "2626", 6) + '\0', false,
         "B:372232363236" "00"},
        {"id characters that start frames", std::string("\x37\x22" "0P4x", 6) + '\0', false, "B:372230503478" "00"},
        {"printer id block", std::string("\x5f" "TM-T88", 7) + '\0', false, "B:5f544d2d543838" "00"},
        {"frame then answer", bytes({0x10, 0x00, 0x00, 0x00, 0x12}), false, "F:10000000 S:12"},
        // A frame start whose second byte does not fit: reading starts
        // again at that byte, which is a status answer here.
        {"broken frame", bytes({0x10, 0x12, 0x41}), false, "O:10 S:12? O:41"},
        {"junk around an answer", bytes({0x41, 0x16, 0x42}), false, "O:41 S:16? O:42"},
        {"flow control on serial", bytes({0x11, 0x12, 0x13}), true, "X:11 S:12 X:13"},
        {"the same bytes elsewhere", bytes({0x11, 0x12, 0x13}), false, "O:11 S:12? O:13"},
        {"answers after a confirmation", std::string("\x37\x22" "R-42", 6) + std::string("\0\x12\x18\x00\x00\x00", 6),
         false, "B:3722522d3432" "00 S:12 F:18000000"},
    };
    for (const SequenceCase& c : cases) {
        std::vector<std::vector<size_t>> splits{{}};
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < c.input.size(); ++i) {
            splits.push_back({i});
            everyByte.push_back(i);
        }
        splits.push_back(everyByte);
        for (const auto& cuts : splits) {
            ResponseReader r(c.serial);
            feedCut(r, c.input, cuts);
            EXPECT_EQ(describe(r), c.pieces) << c.name << ", cut in " << cuts.size() + 1;
            std::string back(c.input.size() + 8, '\0');
            back.resize(static_cast<size_t>(r.take(&back[0], static_cast<int>(back.size()))));
            EXPECT_EQ(back, c.input) << c.name;
            EXPECT_FALSE(r.hasQueued()) << c.name;
        }
    }
}

TEST(ResponseReader, ABlockLongerThanAnyAnswerWasNone) {
    ResponseReader r;
    std::string input(1, '\x37');
    input += std::string(ResponseReader::kMaxBlock, 'a');
    input += '\x12';
    r.feed(input.data(), input.size(), true);
    // The 0x37 and the letters are other bytes, and the answer next to
    // them is not understood.
    std::string expected = "O:37";
    for (size_t i = 0; i < ResponseReader::kMaxBlock; ++i) expected += "61";
    EXPECT_EQ(describe(r), expected + " S:12?");
}

// The fault behind a status query that ate a confirmation: id "2626"
// answered, then the status request's answer.
TEST(ResponseReader, AStatusRequestTakesOnlyItsAnswerAndLeavesTheConfirmation) {
    ResponseReader r;
    const std::uint64_t job = r.beginWrite();
    const std::string receipt = std::string("\x1d\x28\x48\x06\x00\x30\x30" "2626", 11);
    r.wrote(job, receipt.data(), static_cast<int>(receipt.size()));
    const std::uint64_t request = r.expectStatus(r.writesBegun() + 1);
    r.beginWrite();
    const std::string answers = std::string("\x37\x22" "2626", 6) + std::string("\0\x12", 2);
    r.feed(answers.data(), answers.size(), true);
    unsigned char answer = 0;
    bool understood = false;
    ASSERT_TRUE(r.takeStatusAnswer(request, &answer, &understood));
    EXPECT_EQ(answer, 0x12);
    EXPECT_TRUE(understood);
    EXPECT_TRUE(r.takeConfirmation("2626", r.requestWrite("2626"), 0));
    EXPECT_FALSE(r.hasQueued());
}

TEST(ResponseReader, AnAnswerReadBeforeTheRequestsWriteNeverAnswersIt) {
    // Status: a byte read before the request was written is the program's.
    ResponseReader r;
    r.feed("\x16", 1, true);
    const std::uint64_t request = r.expectStatus(r.writesBegun() + 1);
    r.beginWrite();
    r.feed("\x12", 1, true);
    unsigned char answer = 0;
    bool understood = false;
    ASSERT_TRUE(r.takeStatusAnswer(request, &answer, &understood));
    EXPECT_EQ(answer, 0x12);
    char left[4];
    EXPECT_EQ(r.take(left, sizeof left), 1);
    EXPECT_EQ(left[0], '\x16');

    // Confirmation: job 1's late answer, read before job 2's request.
    const std::string request0001 = std::string("\x1d\x28\x48\x06\x00\x30\x30" "0001", 11);
    const std::string answer0001 = std::string("\x37\x22" "0001", 6) + '\0';
    r.wrote(r.beginWrite(), request0001.data(), 11);
    r.feed(answer0001.data(), answer0001.size(), true);  // job 1's
    const std::uint64_t job2 = r.beginWrite();
    r.wrote(job2, request0001.data(), 11);
    EXPECT_EQ(r.requestWrite("0001"), job2);
    EXPECT_FALSE(r.takeConfirmation("0001", job2, 0));
    r.feed(answer0001.data(), answer0001.size(), true);  // job 2's
    EXPECT_TRUE(r.takeConfirmation("0001", job2, 0));
}

TEST(ResponseReader, ARequestCutBetweenWritesIsFound) {
    const std::string request = std::string("\x1b\x40" "text" "\x1d\x28\x48\x06\x00\x30\x30" "AB12", 17);
    for (size_t cut = 1; cut < request.size(); ++cut) {
        ResponseReader r;
        const std::uint64_t first = r.beginWrite();
        r.wrote(first, request.data(), static_cast<int>(cut));
        const std::uint64_t second = r.beginWrite();
        EXPECT_TRUE(r.carriesRequest(request.data() + cut, static_cast<int>(request.size() - cut))) << cut;
        r.wrote(second, request.data() + cut, static_cast<int>(request.size() - cut));
        EXPECT_EQ(r.requestWrite("AB12"), second) << cut;
    }
}

TEST(ResponseReader, AnAbandonedRequestsLateAnswerIsDroppedAndTheNextRequestGetsItsOwn) {
    ResponseReader r;
    const std::uint64_t late = r.expectStatus(r.writesBegun() + 1);
    r.beginWrite();
    r.abandon(late);
    const std::uint64_t next = r.expectStatus(r.writesBegun() + 1);
    r.beginWrite();
    r.feed("\x16\x12", 2, true);  // the late answer, then the next one's
    unsigned char answer = 0;
    bool understood = false;
    ASSERT_TRUE(r.takeStatusAnswer(next, &answer, &understood));
    EXPECT_EQ(answer, 0x12);
    EXPECT_FALSE(r.hasQueued());
}

TEST(ResponseReader, ThePendingStartOfAPieceGoesToTheProgramsReadAndIsNotQueuedAgain) {
    ResponseReader r;
    r.feed("\x37\x22" "AB", 4, true);
    char got[8];
    EXPECT_EQ(r.take(got, sizeof got), 4);
    r.feed("CD\0", 3, false);  // the program's read has the rest
    EXPECT_FALSE(r.hasQueued());
    r.feed("\x12", 1, true);
    EXPECT_EQ(describe(r), "S:12");
}

TEST(ResponseReader, PushedFramesAreKeptAsTheLastStatusWhoeverReadsThem) {
    ResponseReader r;
    r.feed("\x18\x00\x00\x00", 4, false);  // observed: the program read it
    EXPECT_TRUE(r.lastFrame().seen);
    EXPECT_TRUE(r.lastFrame().understood);
    r.feed("\x30\x00\x0c\x00" "A", 5, true);
    EXPECT_EQ(r.lastFrame().bytes[2], 0x0c);
    EXPECT_FALSE(r.lastFrame().understood);  // an other byte right after it
    r.quiet();
    r.feed("\x10\x00\x00\x00", 4, true);
    r.quiet();
    EXPECT_TRUE(r.lastFrame().understood);
}

// The program's own bytes, read a while ago, are not next to a frame that
// comes after a silence (a watch on a serial line ignored such frames when
// no read had found the line quiet in between); bytes right after it are.
TEST(ResponseReader, AFrameAfterASilenceFollowsNothing) {
    ResponseReader r;
    r.feed("hello", 5, false);  // observed: the program read them
    std::this_thread::sleep_for(ResponseReader::kSilence + std::chrono::milliseconds(20));
    r.feed("\x18\x00\x00\x00", 4, true);
    EXPECT_TRUE(r.lastFrame().understood);
    r.feed("A", 1, true);
    EXPECT_FALSE(r.lastFrame().understood);
}

TEST(ResponseReader, WhatNoOneTakesIsKeptUpToItsBoundOldestFirst) {
    ResponseReader r;
    const std::string chunk(4096, 'a');
    for (size_t fed = 0; fed < ResponseReader::kMaxQueued + 8192; fed += chunk.size()) r.feed(chunk.data(), chunk.size(), true);
    r.feed("z", 1, true);
    std::string all(ResponseReader::kMaxQueued * 2, '\0');
    all.resize(static_cast<size_t>(r.take(&all[0], static_cast<int>(all.size()))));
    EXPECT_LE(all.size(), ResponseReader::kMaxQueued);
    EXPECT_EQ(all.back(), 'z');
}

}  // namespace

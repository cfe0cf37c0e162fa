// Pushed frames among every other answer while a status watch takes them
// (ResponseReader::hideFrames): the watch gets the frames, the program's
// read everything else, in order.
#include <gtest/gtest.h>

#include <string>

#include "status/response_reader.h"

namespace {

using tilloro::status::ResponseReader;

// Feeds byte sequences to a ResponseReader and checks how they are shared out between takeFrames()
// and take(). Each table row runs with hiding on, in pieces of one byte, three bytes and the whole
// input, with a read after each piece and another after quiet(). The last test leaves hiding off,
// so take() returns the frame, and then checks how ESC @ is counted across writes.
const std::string kFrame("\x10\x00\x0c\x00", 4);       // online, paper out
// The explicit length keeps the zero bytes; without it the string would end after 0x18.
const std::string kOffline("\x18\x00\x00\x00", 4);     // offline
// The literal is split because a hex escape takes in every hex digit after it: unsplit, \x22 would
// swallow 2626.
const std::string kConfirm("\x37\x22" "2626\x00", 7);  // its id looks like status bytes

struct Case {
    const char* what;
    std::string bytes;
    bool serial;
    int frames;           // told to the watch
    std::string program;  // what the program's read gets
};

std::string all(ResponseReader& reader) {
    std::string out;
    char buffer[256];
    // take() is called until it returns 0. Appending by count keeps zero bytes, which frames and
    // confirmations contain.
    for (int n; (n = reader.take(buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

TEST(PushedFrames, TheWatchTakesFramesAndTheProgramEverythingElse) {
    const Case cases[] = {
        {"a frame alone", kFrame, false, 1, ""},
        {"two frames back to back", kFrame + kOffline, false, 2, ""},
        {"a frame between data", "ab" + kFrame + "cd", false, 1, "abcd"},
        {"a frame then a status answer", kFrame + "\x12", false, 1, "\x12"},
        {"a confirmation then a frame", kConfirm + kFrame, false, 1, kConfirm},
        {"a frame inside no block", std::string("\x37\x22") + "0P" + std::string(1, '\0') + kFrame, false, 1,
         std::string("\x37\x22") + "0P" + std::string(1, '\0')},
        {"XON and a frame on serial", "\x11" + kFrame + "\x13", true, 1, "\x11\x13"},
        {"a start that is no frame", std::string("\x10\x00\x80", 3) + "z", false, 0, std::string("\x10\x00\x80", 3) + "z"},
        {"a frame cut at the end of the line", std::string("\x10\x00", 2), false, 0, std::string("\x10\x00", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pieces of three put cuts inside frames: two frames, 8 bytes, arrive as 3+3+2, so the
        // middle piece ends one frame and starts the next.
        for (std::size_t piece : {std::size_t(1), std::size_t(3), c.bytes.size()}) {
            ResponseReader reader(c.serial);
            reader.hideFrames(true);
            std::string program;
            for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
                const std::string part = c.bytes.substr(at, piece);
                reader.feed(part.data(), part.size(), true);
                program += all(reader);  // the program reads between the pieces
            }
            // Read once more after quiet(), so that bytes held back as a possible frame start,
            // such as a lone 10 00, are counted too.
            reader.quiet();
            program += all(reader);
            // Called once per run, so the frames have to add up across all the pieces.
            EXPECT_EQ(static_cast<int>(reader.takeFrames().size()), c.frames) << piece;
            EXPECT_EQ(program, c.program) << piece;
        }
    }
}

TEST(PushedFrames, WithoutAWatchFramesAreTheProgramsAndEscAtIsCounted) {
    ResponseReader reader;
    reader.feed(kFrame.data(), kFrame.size(), true);
    EXPECT_EQ(all(reader), kFrame);
    EXPECT_TRUE(reader.takeFrames().empty());
    // The last frame is remembered even though the program's read took its bytes.
    EXPECT_TRUE(reader.lastFrame().seen);

    // The first write ends in ESC and the second starts with @, so the reader has to remember the
    // ESC from one write to the next.
    const std::string a("text\x1b", 5), b("@more\x1b@", 7);
    reader.wrote(reader.beginWrite(), a.data(), static_cast<int>(a.size()));
    EXPECT_EQ(reader.resets(), 0u);
    reader.wrote(reader.beginWrite(), b.data(), static_cast<int>(b.size()));
    EXPECT_EQ(reader.resets(), 2u);  // one cut between the writes, one whole
}

}  // namespace

// TlWaitPrinted on both platforms (Winsock under Wine too), against a
// printer this test plays on loopback: the answer arriving in pieces among
// other bytes, and a printer that never answers but reports paper out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "TilloroApi.h"
#include "loopback.h"

namespace {

class PlayedPrinter : public testing::Test {
protected:
    void SetUp() override {
        loopback::startSockets();
        ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_FILE), 1);
        ASSERT_TRUE(listener_.ok());
    }
    void TearDown() override {
        if (printer_.joinable()) printer_.join();
    }

    // Opens a stream to the listener; the printer thread plays `play` on
    // the accepted connection.
    template <typename Play>
    StreamHandle connect(Play play) {
        printer_ = std::thread([this, play] {
            const loopback::Socket s = listener_.accept(5000);
            if (s == loopback::noSocket) return;
            play(s);
            loopback::close(s);
        });
        const std::string address = "tcp://127.0.0.1:" + std::to_string(listener_.port()) + "?timeout=2000";
        return TlOpenUriA(address.c_str());
    }

    loopback::Listener listener_;
    std::thread printer_;
};

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST_F(PlayedPrinter, AnswerInPiecesAmongOtherBytesIsFound) {
    StreamHandle s = connect([](loopback::Socket c) {
        std::string job;
        loopback::recvSome(c, job, 2000);
        // A status reply, another id's answer, a near miss, then ours cut in three.
        loopback::sendAll(c, std::string("\x12\x37\x22OLD1\x00\x37\x22R-4", 12));
        pause();
        loopback::sendAll(c, std::string("\x37\x22R-", 4));
        pause();
        loopback::sendAll(c, std::string("42", 2));
        pause();
        loopback::sendAll(c, std::string(1, '\0'));
        std::string rest;
        loopback::recvSome(c, rest, 2000);  // until the client closes
    });
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    const std::string request("\x1d\x28\x48\x06\x00\x30\x30R-42", 11);
    ASSERT_EQ(TlWrite(s, request.data(), static_cast<int>(request.size())), 11);
    EXPECT_EQ(TlWaitPrinted(s, "R-42", 5000, nullptr), 1) << TlLastErrorMessage();
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    TlClose(s);
}

TEST_F(PlayedPrinter, NoAnswerWithPaperOutSaysSo) {
    StreamHandle s = connect([](loopback::Socket c) {
        // Answers the status requests only: online, paper out on DLE EOT 4.
        std::string in;
        for (size_t seen = 0; loopback::recvSome(c, in, 3000) > 0;) {
            for (; seen + 3 <= in.size(); ++seen) {
                if (in[seen] != 0x10 || in[seen + 1] != 0x04) continue;
                const char n = in[seen + 2];
                loopback::sendAll(c, std::string(1, n == 4 ? '\x72' : '\x12'));
            }
        }
    });
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    TlPrinterStatus status;
    EXPECT_EQ(TlWaitPrinted(s, "NONE", 200, &status), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_NE(std::string(TlLastErrorMessage()).find("paper out"), std::string::npos) << TlLastErrorMessage();
    EXPECT_EQ(status.paperOut, 1);
    TlClose(s);
}

}  // namespace

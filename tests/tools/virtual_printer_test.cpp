// The virtual printer as a program that holds its connection meets it:
// pushed status (GS a), state changes through the control port and on a
// timer, a reboot, one connection at a time, and print confirmations held
// while it cannot print. It runs as a child process; the test talks to it
// over loopback sockets as a client would.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_run.h"
#include "virtual_printer.h"

namespace {

using namespace vprinter;

const std::string kIdle("\x10\x00\x00\x00", 4);         // online, nothing to report
const std::string kAsbAll("\x1d\x61\x0f", 3);           // GS a 15: every kind
const std::string kAsbOff("\x1d\x61\x00", 3);           // GS a 0
const std::string kStatus1("\x10\x04\x01", 3);          // DLE EOT 1
const std::string kConfirm("\x1d\x28\x48\x06\x00\x30\x30" "ABCD", 11);  // GS ( H fn 48, id ABCD
const std::string kConfirmed("\x37\x22" "ABCD\x00", 7);

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

std::string hex(const std::string& data) {
    std::string out;
    char two[4];
    for (unsigned char c : data) {
        std::snprintf(two, sizeof two, "%02X ", c);
        out += two;
    }
    return out;
}

// Nothing arrives for a while: what a printer that pushes nothing shows.
// (A generous wait; a frame due is sent before the control line's "ok".)
void expectNothing(int s, int ms = 300) {
    const Received r = receive(s, 1, ms);
    EXPECT_EQ(hex(r.data), "") << "unexpected bytes";
}

// The frame that GS a n pushes at each change, for the kinds enabled: a
// change of a kind not enabled pushes nothing, and every frame carries the
// whole status. DLE EOT answers follow the same state.
TEST(VirtualPrinterAutoStatus, PushesAFrameAtOnceAndOnEachChangeOfAKindAskedFor) {
    struct Case {
        int kinds;
        const char* line;
        std::string frame;  // empty: nothing pushed
        int status1;        // the answer to DLE EOT 1 after it
    };
    const Case cases[] = {
        {0x01, "drawer-open", bytes({0x14, 0, 0, 0}), 0x16},
        {0x01, "paper-out", "", 0x1A},  // offline and paper, neither asked for
        {0x02, "cover-open", bytes({0x38, 0, 0, 0}), 0x1A},  // open and so offline
        {0x02, "offline", bytes({0x18, 0, 0, 0}), 0x1A},
        {0x02, "near-end", "", 0x12},
        {0x08, "near-end", bytes({0x10, 0, 0x03, 0}), 0x12},
        {0x08, "paper-out", bytes({0x18, 0, 0x0C, 0}), 0x1A},
        {0x04, "cover-open", "", 0x1A},  // no error
        {0x0F, "drawer-open", bytes({0x14, 0, 0, 0}), 0x16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("GS a ") + std::to_string(c.kinds) + ", " + c.line);
        VirtualPrinter printer({});
        ASSERT_TRUE(printer.started()) << printer.log();
        Socket client(printer.connect());
        sendAll(client.fd, bytes({0x1d, 0x61, c.kinds}));
        EXPECT_EQ(hex(receive(client.fd, 4).data), hex(kIdle)) << "the current status at once";
        ASSERT_EQ(printer.control(c.line), "ok");
        if (!c.frame.empty()) {
            EXPECT_EQ(hex(receive(client.fd, 4).data), hex(c.frame));
        }
        sendAll(client.fd, kStatus1);
        EXPECT_EQ(hex(receive(client.fd, 1).data), hex(bytes({c.status1})))
            << "the next byte is the status answer, no frame before it";
    }
}

// The frame at once carries the state the printer is in, and a line that
// changes nothing pushes nothing.
TEST(VirtualPrinterAutoStatus, FirstFrameIsTheCurrentStateAndARepeatPushesNothing) {
    VirtualPrinter printer({"--paper-out", "--drawer-open"});
    ASSERT_TRUE(printer.started()) << printer.log();
    Socket client(printer.connect());
    sendAll(client.fd, kAsbAll);
    EXPECT_EQ(hex(receive(client.fd, 4).data), hex(bytes({0x1C, 0, 0x0C, 0})));
    ASSERT_EQ(printer.control("paper-out"), "ok");
    expectNothing(client.fd);
    ASSERT_EQ(printer.control("paper-in"), "ok");
    EXPECT_EQ(hex(receive(client.fd, 4).data), hex(bytes({0x14, 0, 0, 0})));
}

// Printers that push nothing: one without automatic status back still
// answers DLE EOT; one that sends nothing back answers neither.
TEST(VirtualPrinterAutoStatus, PrintersThatPushNothing) {
    for (const char* option : {"--no-asb", "--no-status"}) {
        SCOPED_TRACE(option);
        const bool answers = std::string(option) == "--no-asb";
        VirtualPrinter printer({option});
        ASSERT_TRUE(printer.started()) << printer.log();
        Socket client(printer.connect());
        sendAll(client.fd, kAsbAll + kStatus1);
        if (answers) {
            EXPECT_EQ(hex(receive(client.fd, 1).data), "12 ") << "the answer, no frame before it";
        }
        ASSERT_EQ(printer.control("paper-out"), "ok");
        expectNothing(client.fd);
    }
}

TEST(VirtualPrinterAutoStatus, GsA0StopsItAndAWatchAloneIsNoJob) {
    VirtualPrinter printer({});
    ASSERT_TRUE(printer.started()) << printer.log();
    {
        Socket client(printer.connect());
        sendAll(client.fd, kAsbAll);
        EXPECT_EQ(hex(receive(client.fd, 4).data), hex(kIdle));
        sendAll(client.fd, kAsbOff + kStatus1);
        EXPECT_EQ(hex(receive(client.fd, 1).data), "12 ") << "GS a 0 pushes no frame";
        ASSERT_EQ(printer.control("cover-open"), "ok");
        expectNothing(client.fd);
    }
    // The closed connection only asked for the status.
    Socket next(printer.connect());
    sendAll(next.fd, kStatus1);
    EXPECT_EQ(hex(receive(next.fd, 1).data), "1A ");
    EXPECT_NE(printer.log().find("no job"), std::string::npos) << printer.log();
    EXPECT_FALSE(printer.jobRecorded());
}

// ESC @ (the first command of every receipt) turns it off unless the
// printer is one that keeps it.
TEST(VirtualPrinterAutoStatus, EscAtTurnsItOffUnlessItSurvivesInit) {
    for (const bool survives : {false, true}) {
        SCOPED_TRACE(survives ? "--asb-survives-init" : "default");
        VirtualPrinter printer(survives ? std::vector<std::string>{"--asb-survives-init"} : std::vector<std::string>{});
        ASSERT_TRUE(printer.started()) << printer.log();
        Socket client(printer.connect());
        sendAll(client.fd, kAsbAll);
        EXPECT_EQ(hex(receive(client.fd, 4).data), hex(kIdle));
        sendAll(client.fd, "\x1b@Total 2.40\n");
        sendAll(client.fd, kStatus1);  // ESC @ has been taken once this is answered
        EXPECT_EQ(hex(receive(client.fd, 1).data), "12 ");
        ASSERT_EQ(printer.control("offline"), "ok");
        if (survives) {
            EXPECT_EQ(hex(receive(client.fd, 4).data), hex(bytes({0x18, 0, 0, 0})));
        } else {
            expectNothing(client.fd);
        }
    }
}

// Frames, status answers and print confirmations share the stream, each
// whole and in the order they were caused.
TEST(VirtualPrinterAutoStatus, FramesAnswersAndConfirmationsInOneStream) {
    VirtualPrinter printer({});
    ASSERT_TRUE(printer.started()) << printer.log();
    Socket client(printer.connect());
    sendAll(client.fd, kAsbAll + "Total 2.40\n" + kConfirm + kStatus1);
    EXPECT_EQ(hex(receive(client.fd, 4 + 1 + 7).data), hex(kIdle + "\x12" + kConfirmed));
    ASSERT_EQ(printer.control("near-end"), "ok");
    sendAll(client.fd, kStatus1 + std::string("\x10\x04\x04", 3));
    EXPECT_EQ(hex(receive(client.fd, 4 + 2).data), hex(bytes({0x10, 0, 0x03, 0, 0x12, 0x1E})));
}

TEST(VirtualPrinterControl, UnknownLineIsAnErrorAndTheConnectionStaysUsable) {
    VirtualPrinter printer({});
    ASSERT_TRUE(printer.started()) << printer.log();
    const std::string answer = printer.control("paper-jam");
    EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("paper-out"), std::string::npos) << "it lists the known lines: " << answer;
    EXPECT_EQ(printer.control("cover-open\r"), "ok") << "a line may end in CR LF";
    Socket client(printer.connect());
    sendAll(client.fd, std::string("\x10\x04\x02", 3));
    EXPECT_EQ(hex(receive(client.fd, 1).data), "16 ") << "DLE EOT 2: cover open";
}

TEST(VirtualPrinterControl, StatusAtMakesTheChangesOnATimer) {
    VirtualPrinter printer({"--status-at", "600:paper-in", "--status-at", "300:paper-out"});
    ASSERT_TRUE(printer.started()) << printer.log();
    Socket client(printer.connect());
    sendAll(client.fd, bytes({0x1d, 0x61, 0x08}));
    const Received frames = receive(client.fd, 12, 5000);
    EXPECT_EQ(hex(frames.data), hex(kIdle + bytes({0x18, 0, 0x0C, 0}) + kIdle)) << "made in the order of their times";
    EXPECT_NE(printer.log().find("paper-in (timer)"), std::string::npos) << printer.log();
}

TEST(VirtualPrinterControl, BadTimedChangesAreABadCommandLine) {
    for (const char* option : {"--status-at 100:melt", "--status-at paper-out", "--status-at x:paper-out",
                               "--connections 0", "--control 70000"}) {
        SCOPED_TRACE(option);
        const CommandRun run = runCommand(std::string(TILLORO_VIRTUAL_PRINTER) + " --port 0 " + option + " 2>&1");
        EXPECT_EQ(run.exitCode, 2) << run.output;
    }
}

// A reboot resets the connection (no orderly close, which would tell the
// client its job was taken), resets the client still waiting to be served,
// forgets the job it held, and the printer is back online at once with
// its paper as it was.
TEST(VirtualPrinterControl, RebootResetsEveryConnectionAndForgetsTheJob) {
    VirtualPrinter printer({"--paper-near-end"});
    ASSERT_TRUE(printer.started()) << printer.log();
    ASSERT_EQ(printer.control("offline"), "ok");
    Socket served(printer.connect());
    sendAll(served.fd, "Total 2.40\n" + kStatus1);
    EXPECT_EQ(hex(receive(served.fd, 1).data), "1A ");
    Socket waiting(printer.connect());
    ASSERT_GE(waiting.fd, 0);
    ASSERT_EQ(printer.control("reboot"), "ok");
    for (const int fd : {served.fd, waiting.fd}) {
        const Received r = receive(fd, 1);
        EXPECT_EQ(r.error, ECONNRESET) << "closed: " << r.closed << ", bytes: " << hex(r.data);
    }
    EXPECT_FALSE(printer.jobRecorded()) << printer.log();
    Socket again(printer.connect());
    sendAll(again.fd, kStatus1 + std::string("\x10\x04\x04", 3));
    EXPECT_EQ(hex(receive(again.fd, 2).data), "12 1E ") << "online, paper still near its end";
}

// Most network receipt printers serve one connection at a time: a second
// client is connected (the backlog) but not served until the first closes.
TEST(VirtualPrinterConnections, OneAtATimeUnlessMoreAreAllowed) {
    for (const bool two : {false, true}) {
        SCOPED_TRACE(two ? "--connections 2" : "default");
        VirtualPrinter printer(two ? std::vector<std::string>{"--connections", "2"} : std::vector<std::string>{});
        ASSERT_TRUE(printer.started()) << printer.log();
        auto first = std::make_unique<Socket>(printer.connect());
        sendAll(first->fd, kStatus1);
        EXPECT_EQ(hex(receive(first->fd, 1).data), "12 ");
        Socket second(printer.connect());
        ASSERT_GE(second.fd, 0);
        sendAll(second.fd, kStatus1);
        if (two) {
            EXPECT_EQ(hex(receive(second.fd, 1).data), "12 ");
        } else {
            expectNothing(second.fd);
            first.reset();
            EXPECT_EQ(hex(receive(second.fd, 1).data), "12 ") << "served once the first closed";
        }
    }
}

// A printer out of paper takes the job but prints nothing; when the paper
// is refilled it prints what it holds and then confirms it.
TEST(VirtualPrinterConfirmations, HeldWhileItCannotPrintAndAnsweredOnceItCan) {
    struct Case {
        const char* start;
        const char* stop;
        const char* resume;
    };
    for (const Case& c : {Case{"--paper-out", nullptr, "paper-in"}, Case{nullptr, "cover-open", "cover-close"},
                          Case{"--offline", nullptr, "online"}}) {
        SCOPED_TRACE(c.resume);
        VirtualPrinter printer(c.start ? std::vector<std::string>{c.start} : std::vector<std::string>{});
        ASSERT_TRUE(printer.started()) << printer.log();
        if (c.stop) {
            ASSERT_EQ(printer.control(c.stop), "ok");
        }
        Socket client(printer.connect());
        sendAll(client.fd, "Total 2.40\n" + kConfirm + kStatus1);
        EXPECT_EQ(hex(receive(client.fd, 1).data), "1A ") << "offline; no confirmation before the answer";
        const long cpuBefore = printer.cpuMs();
        expectNothing(client.fd, 500);
        EXPECT_LT(printer.cpuMs() - cpuBefore, 250) << "it waits for the change without spinning";
        ASSERT_EQ(printer.control(c.resume), "ok");
        EXPECT_EQ(hex(receive(client.fd, 7).data), hex(kConfirmed));
    }
}

// With a printing speed, the part not yet printed when the paper ran out
// is printed after the refill: the confirmation comes that much later.
TEST(VirtualPrinterConfirmations, PrintingResumesWhereItStopped) {
    VirtualPrinter printer({"--print-speed", "1000"});  // 1000 bytes a second
    ASSERT_TRUE(printer.started()) << printer.log();
    Socket client(printer.connect());
    sendAll(client.fd, std::string(600, 'x') + kConfirm);  // printed after 0.6 s
    ASSERT_EQ(printer.control("paper-out"), "ok");
    expectNothing(client.fd, 900);
    ASSERT_EQ(printer.control("paper-in"), "ok");
    const auto refilled = std::chrono::steady_clock::now();
    EXPECT_EQ(hex(receive(client.fd, 7, 3000).data), hex(kConfirmed));
    EXPECT_GE(std::chrono::steady_clock::now() - refilled, std::chrono::milliseconds(300))
        << "the rest of the job printed first";
}

}  // namespace

// The USB entries of our driver against emulated printers: through
// TilloroEx's flat API (TlOpenUsbById, TlWrite, TlClose) and, where handles
// matter, through the driver entries themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TilloroApi.h"
#define TILLORO_DRIVER_DECLARE_ENTRIES
#include "TilloroDriver.h"
#include "TilloroDriverOptional.h"
#include "emulated_usb.h"
#include "hand_encoded_receipt.h"

using namespace usbtest;

namespace {

const std::string kSampleReceipt = tilloro::sample::sampleReceipt();

// A printer the kernel's usblp has not bound: reached through libusb.
DeviceSpec withoutNode(std::vector<InterfaceSpec> interfaces = {bidirectionalPrinter()}) {
    DeviceSpec d;
    d.interfaces = std::move(interfaces);
    d.lpInterface = -1;
    return d;
}

class EmulatedPrinter : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_PATH), 1); }

    int write(StreamHandle stream, const std::string& data) {
        return TlWrite(stream, data.data(), static_cast<int>(data.size()));
    }

    EmulatedUsb usb;
};

// ---- Through the kernel printer driver's node -------------------------------

TEST_F(EmulatedPrinter, SampleReceiptArrivesIntactById) {
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(write(printer, kSampleReceipt), static_cast<int>(kSampleReceipt.size()));
    TlClose(printer);
    EXPECT_EQ(node.received(), kSampleReceipt);
}

struct NodeWriteCase {
    const char* name;
    std::vector<WriteReply> replies;
    int expected;  // TlWrite's result for the sample receipt (-2: its full size)
};

void PrintTo(const NodeWriteCase& c, std::ostream* os) { *os << c.name; }

class NodeWrite : public EmulatedPrinter, public testing::WithParamInterface<NodeWriteCase> {};

TEST_P(NodeWrite, CountsOnlyWhatThePrinterTook) {
    const NodeWriteCase& c = GetParam();
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");
    node.scriptWrites(c.replies);

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(printer, nullptr);
    const int full = static_cast<int>(kSampleReceipt.size());
    const int expected = c.expected == -2 ? full : c.expected;
    EXPECT_EQ(write(printer, kSampleReceipt), expected);
    EXPECT_EQ(node.received(), kSampleReceipt.substr(0, expected > 0 ? expected : 0));
    TlClose(printer);
}

const NodeWriteCase kNodeWriteCases[] = {
    {"PartialWritesAreContinued", {takes(3), takes(1), takes(10)}, -2},
    {"BusyPrinterIsWaitedFor", {failsWith(EAGAIN), takes(5), failsWith(EAGAIN)}, -2},
    {"PaperOutAfterSomeBytes", {takes(16), failsWith(ENOSPC)}, 16},
    {"PaperOutAtOnce", {failsWith(ENOSPC)}, -1},
    {"UnpluggedMidReceipt", {takes(8), failsWith(ENODEV)}, 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, NodeWrite, testing::ValuesIn(kNodeWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatedPrinter, StatusBytesAreRead) {
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");
    node.queueRead("\x12");

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(printer, nullptr);
    ASSERT_EQ(write(printer, "\x10\x04\x01"), 3);  // real-time status request
    char status[8] = {};
    EXPECT_EQ(TlRead(printer, status, sizeof status), 1);
    EXPECT_EQ(status[0], '\x12');
    TlClose(printer);
}

TEST_F(EmulatedPrinter, UnpluggedPrinterFailsLaterCallsAndStillCloses) {
    const std::string syspath = usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");
    node.scriptWrites({failsWith(ENODEV)});

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(write(printer, "lost"), -1);
    usb.remove(syspath);
    EXPECT_EQ(write(printer, "after"), -1);  // the node would take it: the device is known gone
    char buffer[4];
    EXPECT_EQ(TlRead(printer, buffer, sizeof buffer), -1);
    TlClose(printer);
    EXPECT_EQ(node.received(), "");
    EXPECT_EQ(TlOpenUsbById(0x1234, 0x5678), nullptr);  // and it is no longer found
}

// A job much larger than one transfer (a logo, a long report) goes out
// whole and in order on both ways in.
TEST_F(EmulatedPrinter, LargeJobArrivesInOrderOnBothPaths) {
    std::string job(1 << 20, '\0');
    for (size_t i = 0; i < job.size(); ++i) job[i] = static_cast<char>(i * 7 + i / 4093);
    const int size = static_cast<int>(job.size());

    DeviceSpec withNode;
    usb.add(withNode);
    LpNode node(usb, "/dev/usb/lp0");
    node.scriptWrites({takes(1000), failsWith(EAGAIN), takes(70000)});
    DeviceSpec libusbOnly = withoutNode();
    libusbOnly.port = "1-2";
    libusbOnly.address = 3;
    libusbOnly.productId = 0x5679;
    usb.add(libusbOnly);
    Usbfs usbfs(usb, 1, 3);
    usbfs.scriptOut({UrbReply{100}});  // a short first request

    StreamHandle first = TlOpenUsbById(0x1234, 0x5678);
    StreamHandle second = TlOpenUsbById(0x1234, 0x5679);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(TlWrite(first, job.data(), size), size);
    EXPECT_EQ(TlWrite(second, job.data(), size), size);
    TlClose(first);
    TlClose(second);
    EXPECT_TRUE(node.received() == job);
    EXPECT_TRUE(usbfs.received() == job);
}

// Two receipts written at once, from two threads on two handles, onto a
// printer whose node takes 64 bytes per write(): they take turns, so each
// arrives in one piece.
TEST_F(EmulatedPrinter, ConcurrentReceiptsOnTheNodeDoNotInterleave) {
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");
    node.scriptWrites(std::vector<WriteReply>(1000, takes(64)));
    const std::string receipts[2] = {std::string(30000, 'a'), std::string(30000, 'b')};

    const int handles[2] = {OpenUsbByVidPid(0x1234, 0x5678), OpenUsbByVidPid(0x1234, 0x5678)};
    ASSERT_GE(handles[0], 0);
    ASSERT_GE(handles[1], 0);
    std::atomic<int> ready{0};
    int results[2] = {};
    std::vector<std::thread> writers;
    for (int i = 0; i < 2; ++i) {
        writers.emplace_back([&, i] {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            results[i] = WriteUsb(handles[i], receipts[i].data(), static_cast<int>(receipts[i].size()));
        });
    }
    for (std::thread& t : writers) t.join();
    CloseUsb(handles[0]);
    CloseUsb(handles[1]);

    EXPECT_EQ(results[0], 30000);
    EXPECT_EQ(results[1], 30000);
    const std::string got = node.received();
    int switches = 0;
    for (size_t i = 1; i < got.size(); ++i) switches += got[i] != got[i - 1];
    EXPECT_TRUE(got == receipts[0] + receipts[1] || got == receipts[1] + receipts[0])
        << got.size() << " bytes with " << switches << " switches between the receipts";
}

// ---- Finding the printer ----------------------------------------------------

TEST_F(EmulatedPrinter, NoMatchingDeviceGivesNull) {
    usb.add(DeviceSpec{});
    EXPECT_EQ(TlOpenUsbById(0x1234, 0x9999), nullptr);
    EXPECT_EQ(TlOpenUsbById(0x4321, 0x5678), nullptr);
    EXPECT_EQ(OpenUsbByVidPid(0x1234 + 0x10000, 0x5678), -1);  // only 16-bit ids can match
}

TEST_F(EmulatedPrinter, NoDevicesAtAllGivesNull) {
    EXPECT_EQ(TlOpenUsb(), nullptr);
    EXPECT_EQ(TlOpenUsbById(0x1234, 0x5678), nullptr);
}

TEST_F(EmulatedPrinter, OpenUsbSkipsDevicesWithoutAPrinterInterface) {
    DeviceSpec disk;  // sorts first on the bus
    disk.port = "1-1";
    disk.vendorId = 0x0781;
    disk.interfaces = {InterfaceSpec{0, 0, 8, 0x50, {{0x01}, {0x82}}}};
    disk.lpInterface = -1;
    usb.add(disk);
    EXPECT_EQ(TlOpenUsb(), nullptr);

    DeviceSpec printer;
    printer.port = "1-2";
    printer.address = 3;
    printer.lpMinor = 1;
    usb.add(printer);
    LpNode node(usb, "/dev/usb/lp1");
    StreamHandle stream = TlOpenUsb();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(write(stream, kSampleReceipt), static_cast<int>(kSampleReceipt.size()));
    TlClose(stream);
    EXPECT_EQ(node.received(), kSampleReceipt);
    EXPECT_EQ(TlOpenUsbById(0x0781, 0x5678), nullptr);  // found by ids, but no printer
}

// ---- One device, several handles ----------------------------------------------

TEST_F(EmulatedPrinter, PairedOpenSharesOneOpenOfTheDevice) {
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);  // two driver handles inside
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(write(printer, kSampleReceipt), static_cast<int>(kSampleReceipt.size()));
    EXPECT_EQ(node.opens(1), 1);
    EXPECT_TRUE(node.locked());
    TlClose(printer);
    EXPECT_FALSE(node.locked());
    EXPECT_EQ(node.received(), kSampleReceipt);
}

TEST_F(EmulatedPrinter, DeviceIsReleasedWhenItsLastHandleCloses) {
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");

    const int first = OpenUsbByVidPid(0x1234, 0x5678);
    const int second = OpenUsbByVidPid(0x1234, 0x5678);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(node.opens(1), 1);
    CloseUsb(first);
    EXPECT_EQ(WriteUsb(first, "x", 1), -1);   // that handle is gone
    EXPECT_EQ(WriteUsb(second, "ok", 2), 2);  // the device is not
    EXPECT_TRUE(node.locked());
    CloseUsb(second);
    EXPECT_FALSE(node.locked());
    EXPECT_EQ(node.received(), "ok");

    const int again = OpenUsbByVidPid(0x1234, 0x5678);  // a fresh open after the last close
    ASSERT_GE(again, 0);
    EXPECT_TRUE(node.locked());
    CloseUsb(again);
    EXPECT_FALSE(node.locked());
}

TEST_F(EmulatedPrinter, NodeHeldElsewhereFailsToOpen) {
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");
    // Another holder of the node: an open file description of its own with
    // the exclusive lock.
    const int other = open("/dev/usb/lp0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(TlOpenUsbById(0x1234, 0x5678), nullptr);
    close(other);
    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    EXPECT_NE(printer, nullptr);
    TlClose(printer);
}

// ---- Through libusb, where no kernel node exists ------------------------------

using Log = std::vector<std::string>;

TEST_F(EmulatedPrinter, LibusbPathDetachesClaimsAndRestores) {
    usb.add(withoutNode());
    Usbfs usbfs(usb, 1, 2);
    usbfs.setKernelDriver("usblp");

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(usbfs.log(), (Log{"detach 0", "claim 0"}));  // once for both handles
    TlClose(printer);
    EXPECT_EQ(usbfs.log(), (Log{"detach 0", "claim 0", "release 0", "attach 0"}));
}

TEST_F(EmulatedPrinter, LibusbPathLeavesAnUnboundInterfaceUnbound) {
    usb.add(withoutNode());
    Usbfs usbfs(usb, 1, 2);

    StreamHandle printer = TlOpenUsb();
    ASSERT_NE(printer, nullptr);
    TlClose(printer);
    EXPECT_EQ(usbfs.log(), (Log{"claim 0", "release 0"}));
}

TEST_F(EmulatedPrinter, LibusbPathChoosesInterfaceAndSettingFromDescriptors) {
    usb.add(withoutNode({InterfaceSpec{0, 0, 0xFF, 0, {{0x02}, {0x81}}},  // vendor interface
                         unidirectionalPrinter(1, 0), bidirectionalPrinter(1, 1)}));
    Usbfs usbfs(usb, 1, 2);

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(printer, nullptr);
    TlClose(printer);
    EXPECT_EQ(usbfs.log(), (Log{"claim 1", "altsetting 1 1", "release 1"}));
}

TEST_F(EmulatedPrinter, LibusbPathFailsWhenAnotherProcessHasTheInterface) {
    usb.add(withoutNode());
    Usbfs usbfs(usb, 1, 2);
    usbfs.setKernelDriver("usbfs");  // what the kernel reports for another libusb user
    usbfs.failClaimsWith(EBUSY);

    EXPECT_EQ(TlOpenUsbById(0x1234, 0x5678), nullptr);
    EXPECT_EQ(usbfs.log(), Log{});  // never taken from the other user
}

TEST_F(EmulatedPrinter, LibusbPathReattachesTheKernelDriverWhenClaimFails) {
    usb.add(withoutNode());
    Usbfs usbfs(usb, 1, 2);
    usbfs.setKernelDriver("usblp");
    usbfs.failClaimsWith(EBUSY);

    EXPECT_EQ(TlOpenUsbById(0x1234, 0x5678), nullptr);  // TilloroEx tries twice
    EXPECT_EQ(usbfs.log(), (Log{"detach 0", "attach 0", "detach 0", "attach 0"}));
}

TEST_F(EmulatedPrinter, LibusbPathPrintsTheSampleReceipt) {
    usb.add(withoutNode());
    Usbfs usbfs(usb, 1, 2);
    usbfs.setKernelDriver("usblp");
    usbfs.queueIn("\x12");

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(write(printer, kSampleReceipt), static_cast<int>(kSampleReceipt.size()));
    ASSERT_EQ(write(printer, "\x10\x04\x01"), 3);
    char status[8] = {};
    EXPECT_EQ(TlRead(printer, status, sizeof status), 1);
    EXPECT_EQ(status[0], '\x12');
    TlClose(printer);
    EXPECT_EQ(usbfs.received(), kSampleReceipt + "\x10\x04\x01");
}

TEST_F(EmulatedPrinter, LibusbPathClearsAStallAndContinues) {
    usb.add(withoutNode());
    Usbfs usbfs(usb, 1, 2);
    usbfs.scriptOut({UrbReply{10, -EPIPE}});

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(write(printer, kSampleReceipt), static_cast<int>(kSampleReceipt.size()));
    TlClose(printer);
    EXPECT_EQ(usbfs.received(), kSampleReceipt);  // the first 10 bytes once, not twice
    EXPECT_EQ(usbfs.log(), (Log{"claim 0", "clear-halt 1", "release 0"}));
}

TEST_F(EmulatedPrinter, LibusbPathUnplugFailsLaterCallsAndStillCloses) {
    usb.add(withoutNode());
    Usbfs usbfs(usb, 1, 2);
    UrbReply unplugged;
    unplugged.gone = true;
    usbfs.scriptOut({unplugged});

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(write(printer, kSampleReceipt), -1);
    EXPECT_EQ(write(printer, kSampleReceipt), -1);  // not tried again: the device is gone
    char buffer[4];
    EXPECT_EQ(TlRead(printer, buffer, sizeof buffer), -1);
    TlClose(printer);
    EXPECT_EQ(usbfs.received(), "");
}

// The printer takes part of a request and then nothing more: after the I/O
// timeout (5 s) libusb cancels it and the write reports what went.
TEST_F(EmulatedPrinter, LibusbPathTimeoutReportsThePartialCount) {
    usb.add(withoutNode());
    Usbfs usbfs(usb, 1, 2);
    UrbReply stuck;
    stuck.accept = 25;
    stuck.hang = true;
    UrbReply stillStuck;
    stillStuck.accept = 0;
    stillStuck.hang = true;
    usbfs.scriptOut({stuck, stillStuck});

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(write(printer, kSampleReceipt), 25);
    TlClose(printer);
    EXPECT_EQ(usbfs.received(), kSampleReceipt.substr(0, 25));
}

// ---- Port status: the printer class request GET_PORT_STATUS -------------------

// Through the node, the kernel driver asks it (LPGETSTATUS); through libusb
// the driver sends it itself, to the printer's interface. A printer that
// sends no status replies is then reported from it.
TEST_F(EmulatedPrinter, PortStatusOnBothPaths) {
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");
    node.setPortStatus(TL_PORT_SELECTED | TL_PORT_PAPER_EMPTY | TL_PORT_NOT_ERROR);
    DeviceSpec libusbOnly = withoutNode({InterfaceSpec{0, 0, 0xFF, 0, {{0x02}, {0x81}}},
                                         unidirectionalPrinter(1, 0)});
    libusbOnly.port = "1-2";
    libusbOnly.address = 3;
    libusbOnly.productId = 0x5679;
    usb.add(libusbOnly);
    Usbfs usbfs(usb, 1, 3);
    usbfs.setPortStatus(TL_PORT_SELECTED);  // on line, not in error: 0x10 without 0x08

    StreamHandle viaNode = TlOpenUsbById(0x1234, 0x5678);
    StreamHandle viaLibusb = TlOpenUsbById(0x1234, 0x5679);
    ASSERT_NE(viaNode, nullptr);
    ASSERT_NE(viaLibusb, nullptr);
    EXPECT_EQ(TlPortStatus(viaNode), 0x38);
    EXPECT_EQ(TlPortStatus(viaLibusb), 0x10);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    // wIndex is the interface (1) alone, without its alternate setting.
    const std::vector<std::string> log = usbfs.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "control a1 01 0000 0001 0001"), log.end());

    // Neither printer answers DLE EOT (the node has nothing to read, the
    // unidirectional interface no way back): the port status stands in.
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(viaNode, 300, &status), 1);
    EXPECT_EQ(status.answered, TL_ANSWERED_PORT_STATUS);
    EXPECT_EQ(status.online, 1);
    EXPECT_EQ(status.paperOut, 1);
    EXPECT_EQ(status.error, 0);
    EXPECT_EQ(TlQueryStatus(viaLibusb, 300, &status), 1);
    EXPECT_EQ(status.paperOut, 0);
    EXPECT_EQ(status.error, 1);
    TlClose(viaNode);
    TlClose(viaLibusb);
}

TEST_F(EmulatedPrinter, PortStatusFailuresSayWhy) {
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");
    node.setPortStatus(0, EIO);  // the printer did not answer the kernel's request
    DeviceSpec libusbOnly = withoutNode();
    libusbOnly.port = "1-2";
    libusbOnly.address = 3;
    libusbOnly.productId = 0x5679;
    usb.add(libusbOnly);
    Usbfs usbfs(usb, 1, 3);  // stalls the request

    const int viaNode = OpenUsbByVidPid(0x1234, 0x5678);
    const int viaLibusb = OpenUsbByVidPid(0x1234, 0x5679);
    ASSERT_GE(viaNode, 0);
    ASSERT_GE(viaLibusb, 0);
    char reason[256];
    EXPECT_EQ(GetPortStatus(TILLORO_DRIVER_TRANSPORT_USB, viaNode), -1);
    EXPECT_EQ(GetLastErrorInfo(reason, sizeof reason), TL_ERROR_IO);
    EXPECT_THAT(reason, ::testing::AllOf(::testing::HasSubstr("the port status request failed"),
                                         ::testing::HasSubstr("USB printer 1234:5678")));
    EXPECT_EQ(GetPortStatus(TILLORO_DRIVER_TRANSPORT_USB, viaLibusb), -1);
    EXPECT_EQ(GetLastErrorInfo(reason, sizeof reason), TL_ERROR_NOT_SUPPORTED);
    EXPECT_THAT(reason, ::testing::HasSubstr("USB printer 1234:5679 does not report a port status"));
    CloseUsb(viaNode);
    CloseUsb(viaLibusb);
}

// A printer that never stops sending (here: a long queue of bytes that are
// no status reply, every read answered at once) and answers nothing: the
// status query gives up within its timeout, long before the printer runs
// out of things to say, instead of reading old bytes until it does.
TEST_F(EmulatedPrinter, StatusQueryEndsWhileThePrinterKeepsSending) {
    constexpr size_t kReads = 20000;  // far more than a 300 ms query gets through
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");
    for (size_t i = 0; i < kReads; ++i) node.queueRead(std::string(64, 'x'));

    StreamHandle printer = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(printer, nullptr) << TlLastErrorMessage();
    TlPrinterStatus status;
    EXPECT_EQ(TlQueryStatus(printer, 300, &status), 0);
    EXPECT_EQ(TlLastError(), TL_ERROR_TIMED_OUT);
    EXPECT_THAT(TlLastErrorMessage(), ::testing::HasSubstr("no answer"));
    EXPECT_EQ(status.answered, 0);
    EXPECT_GT(node.readsLeft(), 0u) << "the query read until the printer stopped sending";
    TlClose(printer);
}

// The printer node named as a parallel port answers the same request.
TEST_F(EmulatedPrinter, PortStatusOfThePrinterNodeAsAParallelPort) {
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");
    node.setPortStatus(TL_PORT_SELECTED | TL_PORT_NOT_ERROR);

    StreamHandle printer = TlOpenUriA("lpt:/dev/usb/lp0");
    ASSERT_NE(printer, nullptr) << TlLastErrorMessage();
    EXPECT_EQ(TlPortStatus(printer), 0x18);
    node.setPortStatus(0, ENOTTY);
    EXPECT_EQ(TlPortStatus(printer), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
    EXPECT_THAT(TlLastErrorMessage(), ::testing::HasSubstr("parallel port /dev/usb/lp0"));
    TlClose(printer);
}

}  // namespace

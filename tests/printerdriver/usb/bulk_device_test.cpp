// The bulk-transfer printer logic against a scripted UsbTransfer: chunking,
// partial counts, stall recovery, unplug, buffered reads and the port
// status request.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "last_error.h"
#include "usb_device.h"

using namespace tilloro::driver::usb;

namespace {

constexpr uint8_t kOut = 0x01;
constexpr uint8_t kIn = 0x82;

// One scripted answer to a bulk call. accept < 0 means "all of it" for OUT;
// for IN, data is what the device sends.
struct Step {
    TransferStatus status;
    int accept = -1;
    std::string data;
};

Step done(int accept = -1) { return {TransferStatus::Completed, accept, {}}; }
Step timedOut(int accept) { return {TransferStatus::TimedOut, accept, {}}; }
Step stalled(int accept) { return {TransferStatus::Stalled, accept, {}}; }
Step unplugged() { return {TransferStatus::NoDevice, 0, {}}; }
Step failed() { return {TransferStatus::Failed, 0, {}}; }
Step sends(std::string data) { return {TransferStatus::Completed, 0, std::move(data)}; }

// Plays the script; when it runs out, OUT completes and IN times out empty.
// What the device took on OUT is in received, in order. Control requests
// follow their own script (log.controlReplies), then stall.
class FakeTransfer : public UsbTransfer {
public:
    struct Setup {
        uint8_t requestType, request;
        uint16_t value, index;
        int length;
        bool operator==(const Setup& o) const {
            return requestType == o.requestType && request == o.request && value == o.value &&
                   index == o.index && length == o.length;
        }
    };
    struct Log {
        std::string received;
        std::vector<int> requested;  // lengths asked for, per call
        std::vector<uint8_t> clearedHalts;
        std::deque<Step> controlReplies;
        std::vector<Setup> controls;
    };
    FakeTransfer(std::deque<Step> script, Log& log, bool clearWorks = true)
        : script_(std::move(script)), log_(log), clearWorks_(clearWorks) {}

    TransferResult bulk(uint8_t endpoint, unsigned char* data, int length, int) override {
        std::lock_guard<std::mutex> lock(mutex_);  // like libusb, callable from any thread
        log_.requested.push_back(length);
        Step step = script_.empty() ? ((endpoint & 0x80) ? timedOut(0) : done()) : script_.front();
        if (!script_.empty()) script_.pop_front();
        int moved = 0;
        if (endpoint & 0x80) {
            moved = std::min<int>(length, static_cast<int>(step.data.size()));
            std::copy(step.data.begin(), step.data.begin() + moved, data);
        } else {
            moved = step.accept < 0 ? length : std::min(step.accept, length);
            log_.received.append(reinterpret_cast<const char*>(data), static_cast<size_t>(moved));
        }
        return {step.status, moved};
    }
    bool clearHalt(uint8_t endpoint) override {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.clearedHalts.push_back(endpoint);
        return clearWorks_;
    }
    TransferResult controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                             unsigned char* data, int length, int) override {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.controls.push_back({requestType, request, value, index, length});
        if (log_.controlReplies.empty()) return {TransferStatus::Stalled, 0};
        const Step step = log_.controlReplies.front();
        log_.controlReplies.pop_front();
        const int moved = std::min<int>(length, static_cast<int>(step.data.size()));
        std::copy(step.data.begin(), step.data.begin() + moved, data);
        return {step.status, moved};
    }

private:
    std::mutex mutex_;
    std::deque<Step> script_;
    Log& log_;
    bool clearWorks_;
};

PrinterInterface printer(uint8_t in = kIn) {
    PrinterInterface p;
    p.protocol = in ? 2 : 1;
    p.outEndpoint = kOut;
    p.inEndpoint = in;
    p.inMaxPacketSize = 64;
    return p;
}

std::string job(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + i % 23);
    return s;
}

BulkDevice makeDevice(std::deque<Step> script, FakeTransfer::Log& log, uint8_t in = kIn,
                      bool clearWorks = true, uint8_t interfaceNumber = 0) {
    PrinterInterface p = printer(in);
    p.number = interfaceNumber;
    p.alternate = 1;
    return BulkDevice(std::make_unique<FakeTransfer>(std::move(script), log, clearWorks), p, 1000,
                      UsbLabel{"1234:5678", "usb://1234:5678"});
}

struct WriteCase {
    const char* name;
    int length;
    std::deque<Step> script;
    bool clearWorks;
    int expected;   // the write's result
    int delivered;  // bytes the device took
    size_t halts;   // clear-halt calls
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class BulkWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(BulkWrite, ReportsExactlyWhatTheDeviceTook) {
    const WriteCase& c = GetParam();
    FakeTransfer::Log log;
    BulkDevice device = makeDevice(c.script, log, kIn, c.clearWorks);
    const std::string data = job(static_cast<size_t>(c.length));
    EXPECT_EQ(device.write(data.data(), c.length), c.expected);
    // Never a byte twice, never one out of order.
    EXPECT_EQ(log.received, data.substr(0, static_cast<size_t>(c.delivered)));
    EXPECT_EQ(log.clearedHalts.size(), c.halts);
    for (uint8_t ep : log.clearedHalts) EXPECT_EQ(ep, kOut);
    for (int n : log.requested) EXPECT_LE(n, BulkDevice::kWriteChunk);
}

const int C = BulkDevice::kWriteChunk;
const WriteCase kWriteCases[] = {
    {"AllInChunks", 2 * C + 100, {}, true, 2 * C + 100, 2 * C + 100, 0},
    {"TimeoutWithPartialCount", 3 * C, {done(), timedOut(100), timedOut(0)}, true, C + 100, C + 100, 0},
    {"SlowPrinterIsGivenMoreTime", 2 * C, {timedOut(100), timedOut(1), done()}, true, 2 * C, 2 * C, 0},
    {"TimeoutWithNothing", 100, {timedOut(0)}, true, -1, 0, 0},
    {"StallClearedAndRetried", 2 * C, {stalled(50)}, true, 2 * C, 2 * C, 1},
    {"StallClearedOncePerWrite", 3 * C, {stalled(10), done(), stalled(20)}, true, C + 30, C + 30, 1},
    {"StallThatCannotBeCleared", 100, {stalled(0)}, false, -1, 0, 1},
    {"ErrorAfterPartialChunk", 2 * C, {done(), {TransferStatus::Failed, 7, {}}}, true, C + 7, C + 7, 0},
    {"ErrorAtOnce", 10, {failed()}, true, -1, 0, 0},
    {"UnpluggedMidJob", 3 * C, {done(), unplugged()}, true, C, C, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, BulkWrite, testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BulkDevice, UnpluggedDeviceFailsEveryLaterCall) {
    FakeTransfer::Log log;
    BulkDevice device = makeDevice({unplugged()}, log);
    EXPECT_EQ(device.write("abc", 3), -1);
    EXPECT_TRUE(device.gone());
    const size_t calls = log.requested.size();
    char buffer[8];
    EXPECT_EQ(device.write("abc", 3), -1);
    EXPECT_EQ(device.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(log.requested.size(), calls);  // not even tried
}

TEST(BulkDevice, ReadReturnsWhatArrivedOrZero) {
    FakeTransfer::Log log;
    BulkDevice device = makeDevice({sends("\x12"), timedOut(0), failed()}, log);
    char buffer[16];
    EXPECT_EQ(device.read(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], '\x12');
    EXPECT_EQ(device.read(buffer, sizeof buffer), 0);
    EXPECT_EQ(device.read(buffer, sizeof buffer), -1);
}

// The device may send a whole packet into a one-byte read: the rest is kept
// for the next reads, in order, without another transfer.
TEST(BulkDevice, ReadKeepsWhatDoesNotFit) {
    FakeTransfer::Log log;
    BulkDevice device = makeDevice({sends("status:OK")}, log);
    std::string got;
    char byte;
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(device.read(&byte, 1), 1);
        got += byte;
    }
    EXPECT_EQ(got, "status:OK");
    ASSERT_EQ(log.requested.size(), 1u);
    EXPECT_EQ(log.requested[0], BulkDevice::kReadBlock);
    EXPECT_EQ(device.read(&byte, 1), 0);  // then nothing more arrives
}

TEST(BulkDevice, ReadClearsAStallAndRetriesOnce) {
    FakeTransfer::Log log;
    BulkDevice device = makeDevice({{TransferStatus::Stalled, 0, {}}, sends("ok")}, log);
    char buffer[4];
    EXPECT_EQ(device.read(buffer, sizeof buffer), 2);
    EXPECT_EQ(log.clearedHalts, std::vector<uint8_t>{kIn});

    FakeTransfer::Log twice;
    BulkDevice stubborn =
        makeDevice({{TransferStatus::Stalled, 0, {}}, {TransferStatus::Stalled, 0, {}}}, twice);
    EXPECT_EQ(stubborn.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(twice.clearedHalts.size(), 1u);
}

// Two handles onto one printer, used from two threads: each write goes out
// whole before the other starts, while a status read runs alongside.
TEST(BulkDevice, ConcurrentWritesDoNotInterleave) {
    FakeTransfer::Log log;
    BulkDevice device = makeDevice({}, log);
    const std::string first(5 * BulkDevice::kWriteChunk, 'a');
    const std::string second(5 * BulkDevice::kWriteChunk, 'b');
    const int size = static_cast<int>(first.size());
    int results[3] = {};
    std::thread a([&] { results[0] = device.write(first.data(), size); });
    std::thread b([&] { results[1] = device.write(second.data(), size); });
    std::thread reader([&] {
        char status[4];
        results[2] = device.read(status, sizeof status);
    });
    a.join();
    b.join();
    reader.join();
    EXPECT_EQ(results[0], size);
    EXPECT_EQ(results[1], size);
    EXPECT_EQ(results[2], 0);  // nothing to read: the fake times out empty
    EXPECT_TRUE(log.received == first + second || log.received == second + first);
}

TEST(BulkDevice, ReadWithoutInEndpointFails) {
    FakeTransfer::Log log;
    BulkDevice device = makeDevice({}, log, /*in=*/0);
    char buffer[4];
    EXPECT_EQ(device.read(buffer, sizeof buffer), -1);
    EXPECT_TRUE(log.requested.empty());
    EXPECT_EQ(device.write("x", 1), 1);  // printing still works
}

// GET_PORT_STATUS: a class request to the printer's interface, one byte
// back; every way it can fail has its own reason.
struct PortStatusCase {
    const char* name;
    Step reply;
    int expected;   // portStatus()
    int error;      // the reason's code when expected is -1
    bool gone;      // the device counts as unplugged afterwards
};

void PrintTo(const PortStatusCase& c, std::ostream* os) { *os << c.name; }

class BulkPortStatus : public testing::TestWithParam<PortStatusCase> {};

TEST_P(BulkPortStatus, AsksTheInterfaceAndReportsTheByte) {
    const PortStatusCase& c = GetParam();
    FakeTransfer::Log log;
    log.controlReplies.push_back(c.reply);
    // A unidirectional interface (no IN endpoint) answers it as well.
    BulkDevice device = makeDevice({}, log, /*in=*/0, true, /*interfaceNumber=*/3);
    tilloro::driver::clearLastError();
    EXPECT_EQ(device.portStatus(), c.expected);
    const FakeTransfer::Setup expectedSetup{0xA1, 1, 0, 3, 1};
    ASSERT_EQ(log.controls.size(), 1u);
    EXPECT_EQ(log.controls[0], expectedSetup);
    EXPECT_EQ(device.gone(), c.gone);
    if (c.expected < 0) {
        EXPECT_EQ(tilloro::driver::lastErrorCode(), c.error);
        EXPECT_NE(std::string(tilloro::driver::lastErrorMessage()).find("1234"), std::string::npos)
            << tilloro::driver::lastErrorMessage();
    }
}

const PortStatusCase kPortStatusCases[] = {
    {"Selected", sends("\x18"), 0x18, 0, false},
    {"PaperEmptyAndError", sends("\x30"), 0x30, 0, false},
    {"AllBitsPassThrough", sends("\xFF"), 0xFF, 0, false},
    {"EmptyReply", sends(""), -1, TL_ERROR_IO, false},
    {"Refused", stalled(0), -1, TL_ERROR_NOT_SUPPORTED, false},
    {"NoAnswer", timedOut(0), -1, TL_ERROR_TIMED_OUT, false},
    {"Unplugged", unplugged(), -1, TL_ERROR_DISCONNECTED, true},
    {"OtherError", failed(), -1, TL_ERROR_IO, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, BulkPortStatus, testing::ValuesIn(kPortStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

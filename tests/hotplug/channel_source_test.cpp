// The Linux hot-plug source over a scripted channel and lister: what it
// reports of events, of a lost burst (ENOBUFS) and of a broken channel; and
// the parser of the kernel's own uevents, on messages as the kernel sends
// them.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hotplug/device_channel.h"

namespace hp = tilloro::hotplug;

namespace {

using Received = hp::DeviceChannel::Received;

hp::DeviceIdentity device(const char* path, int vendor = -1, int product = -1, const char* serial = "") {
    hp::DeviceIdentity identity;
    identity.path = path;
    identity.vendorId = vendor;
    identity.productId = product;
    identity.serialNumber = serial;
    return identity;
}

// What the channel says next. A pipe carries one byte per step, so the
// source polls it as it polls a socket.
struct Step {
    Received received;
    TilloroUsbEvent event = UsbDeviceArrived;
    hp::DeviceIdentity device;
};

class ScriptedChannel final : public hp::DeviceChannel {
public:
    ScriptedChannel() {
        if (pipe(pipe_) != 0) pipe_[0] = pipe_[1] = -1;
    }
    ~ScriptedChannel() override {
        close(pipe_[0]);
        close(pipe_[1]);
    }

    void push(Step step) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            steps_.push_back(std::move(step));
        }
        const char one = 1;
        ASSERT_EQ(write(pipe_[1], &one, 1), 1);
    }

    int descriptor() const override { return pipe_[0]; }

    Received receive(TilloroUsbEvent& event, hp::DeviceIdentity& identity) override {
        char byte = 0;
        if (read(pipe_[0], &byte, 1) != 1) return Received::Failed;
        std::lock_guard<std::mutex> lock(mutex_);
        Step step = std::move(steps_.front());
        steps_.pop_front();
        event = step.event;
        identity = step.device;
        return step.received;
    }

private:
    int pipe_[2];
    std::mutex mutex_;
    std::deque<Step> steps_;
};

// Gives the listings it is handed, one per call; a listing that is not
// there fails, as a sysfs that cannot be read does.
class ScriptedLister final : public hp::DeviceLister {
public:
    explicit ScriptedLister(std::vector<std::vector<hp::DeviceIdentity>> listings)
        : listings_(std::move(listings)) {}

    bool list(hp::DeviceSet& devices) override {
        devices.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ >= listings_.size()) return false;
        for (const hp::DeviceIdentity& d : listings_[next_]) devices[d.path] = d;
        ++next_;
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<hp::DeviceIdentity>> listings_;
    std::size_t next_ = 0;
};

struct Reported {
    TilloroUsbEvent event;
    hp::DeviceIdentity device;
};

class RecordingSink final : public hp::EventSink {
public:
    void deliver(TilloroUsbEvent event, const hp::DeviceIdentity* device) override {
        std::lock_guard<std::mutex> lock(mutex_);
        reported_.push_back({event, device != nullptr ? *device : hp::DeviceIdentity{}});
        changed_.notify_all();
    }

    // The reports once there are n of them (fewer if they do not come).
    std::vector<Reported> waitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return reported_.size() >= n; });
        return reported_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reported> reported_;
};

// A source running on a thread of its own, as the monitor's thread runs it.
class ChannelSource : public ::testing::Test {
protected:
    void start(std::vector<std::vector<hp::DeviceIdentity>> listings) {
        auto channel = std::make_unique<ScriptedChannel>();
        channel_ = channel.get();
        auto lister = std::make_unique<ScriptedLister>(std::move(listings));
        hp::DeviceSet attached;
        ASSERT_TRUE(lister->list(attached));
        source_ = std::make_unique<hp::ChannelEventSource>(sink_, std::move(channel), std::move(lister),
                                                           std::move(attached));
        ASSERT_TRUE(source_->open());
        thread_ = std::thread([this] { source_->run(); });
    }

    void TearDown() override {
        if (thread_.joinable()) {
            source_->wake();
            thread_.join();
        }
    }

    // Steps are taken in order: once the marker's arrival is reported,
    // every step pushed before it has been taken.
    std::vector<Reported> afterMarker(std::size_t reports) {
        channel_->push({Received::Event, UsbDeviceArrived, device("/sys/devices/marker")});
        std::vector<Reported> all = sink_.waitFor(reports + 1);
        EXPECT_EQ(all.size(), reports + 1);
        if (!all.empty()) all.pop_back();
        return all;
    }

    RecordingSink sink_;
    ScriptedChannel* channel_ = nullptr;
    std::unique_ptr<hp::ChannelEventSource> source_;
    std::thread thread_;
};

std::vector<std::string> described(const std::vector<Reported>& reports) {
    std::vector<std::string> result;
    for (const Reported& r : reports)
        result.push_back((r.event == UsbDeviceArrived ? "arrived " : "removed ") + r.device.path);
    return result;
}

TEST_F(ChannelSource, ALostBurstIsMadeUpByTheDifferenceOfTwoListings) {
    const hp::DeviceIdentity printer = device("/sys/devices/1-1", 0x04B8, 0x0E15, "J7GF01");
    const hp::DeviceIdentity keyboard = device("/sys/devices/1-2", 0x046D, 0xC31C);
    const hp::DeviceIdentity scanner = device("/sys/devices/1-3", 0x05E3, 0x0608);
    const hp::DeviceIdentity drawer = device("/sys/devices/1-4", 0x0DD4, 0x0195);
    // At the start: the printer and the keyboard. After the burst the
    // keyboard has gone and a drawer came; the scanner's arrival was heard
    // before the burst and is not reported twice.
    ASSERT_NO_FATAL_FAILURE(start({{printer, keyboard}, {printer, scanner, drawer}}));

    channel_->push({Received::Event, UsbDeviceArrived, scanner});
    channel_->push({Received::Nothing, UsbDeviceArrived, {}});
    channel_->push({Received::Lost, UsbDeviceArrived, {}});
    const std::vector<Reported> reports = afterMarker(3);
    EXPECT_EQ(described(reports), (std::vector<std::string>{"arrived /sys/devices/1-3",
                                                            "removed /sys/devices/1-2",
                                                            "arrived /sys/devices/1-4"}));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].device.vendorId, 0x046D) << "the removal names the device the listing had";
    EXPECT_EQ(reports[2].device.productId, 0x0195);
}

TEST_F(ChannelSource, ARemovalNamesTheDeviceAsItsArrivalOrTheListingDid) {
    const hp::DeviceIdentity printer = device("/sys/devices/1-1", 0x04B8, 0x0E15, "J7GF01");
    ASSERT_NO_FATAL_FAILURE(start({{printer}}));

    // A removal has no sysfs left: the event names only the path.
    channel_->push({Received::Event, UsbDeviceRemoved, device("/sys/devices/1-1")});
    channel_->push({Received::Event, UsbDeviceArrived, device("/sys/devices/2-1", 0x0519, 0x2013, "CS")});
    channel_->push({Received::Event, UsbDeviceRemoved, device("/sys/devices/2-1")});
    // One nobody knew: reported as it came.
    channel_->push({Received::Event, UsbDeviceRemoved, device("/sys/devices/3-1")});
    const std::vector<Reported> reports = afterMarker(4);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].device.vendorId, 0x04B8);
    EXPECT_EQ(reports[0].device.productId, 0x0E15);
    EXPECT_EQ(reports[0].device.serialNumber, "J7GF01");
    EXPECT_EQ(reports[2].device.vendorId, 0x0519);
    EXPECT_EQ(reports[2].device.serialNumber, "CS");
    EXPECT_EQ(reports[3].device.vendorId, -1);
}

TEST_F(ChannelSource, ALostBurstThatCannotBeListedReportsNothingAndKeepsWhatWasKnown) {
    const hp::DeviceIdentity printer = device("/sys/devices/1-1", 0x04B8, 0x0E15);
    ASSERT_NO_FATAL_FAILURE(start({{printer}}));  // a second listing fails
    channel_->push({Received::Lost, UsbDeviceArrived, {}});
    channel_->push({Received::Event, UsbDeviceRemoved, device("/sys/devices/1-1")});
    const std::vector<Reported> reports = afterMarker(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].device.vendorId, 0x04B8);
}

TEST_F(ChannelSource, ABrokenChannelLeavesASourceThatStillWakes) {
    ASSERT_NO_FATAL_FAILURE(start({{}}));
    channel_->push({Received::Failed, UsbDeviceArrived, {}});
    // The source lets the channel go and waits for the wake-up alone:
    // TearDown's join returns.
}

// Messages as the kernel sends them to NETLINK_KOBJECT_UEVENT's group 1.
TEST(KernelUevent, TheRecordsTheMonitorReads) {
    using namespace std::string_literals;
    const std::string devpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    struct Case {
        const char* name;
        std::string message;
        bool parsed;
        const char* action;
        const char* subsystem;
        const char* devtype;
        const char* product;
    };
    const Case cases[] = {
        {"a USB device bound",
         "bind@" + devpath + "\0ACTION=bind\0DEVPATH=" + devpath +
             "\0SUBSYSTEM=usb\0DEVNAME=bus/usb/001/005\0DEVTYPE=usb_device\0DRIVER=usb\0"
             "PRODUCT=4b8/e15/100\0TYPE=0/0/0\0BUSNUM=001\0DEVNUM=005\0SEQNUM=4321\0"s,
         true, "bind", "usb", "usb_device", "4b8/e15/100"},
        {"its interface", "add@" + devpath + ":1.0\0ACTION=add\0DEVPATH=" + devpath +
                              ":1.0\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0PRODUCT=4b8/e15/100\0"
                              "INTERFACE=7/1/2\0SEQNUM=4322\0"s,
         true, "add", "usb", "usb_interface", "4b8/e15/100"},
        {"the last record without its NUL",
         "remove@" + devpath + "\0ACTION=remove\0DEVPATH=" + devpath + "\0SUBSYSTEM=usb\0DEVTYPE=usb_device"s,
         true, "remove", "usb", "usb_device", ""},
        {"udevd's own message", "libudev\0\xfe\xed\xca\xfe(\0\0\0ACTION=bind\0SUBSYSTEM=usb\0"s, false,
         "", "", "", ""},
        {"no header", "ACTION=bind\0DEVPATH=" + devpath + "\0SUBSYSTEM=usb\0"s, false, "", "", "", ""},
        {"a path that climbs out of sysfs",
         "bind@/devices/../../etc\0ACTION=bind\0DEVPATH=/devices/../../etc\0SUBSYSTEM=usb\0"s, false, "", "",
         "", ""},
        {"a path outside /devices", "bind@/module/usbcore\0ACTION=bind\0DEVPATH=/module/usbcore\0SUBSYSTEM=module\0"s,
         false, "", "", "", ""},
        {"empty", ""s, false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hp::KernelUevent uevent;
        ASSERT_EQ(hp::parseKernelUevent(c.message.data(), c.message.size(), uevent), c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(uevent.action, c.action);
        EXPECT_EQ(uevent.subsystem, c.subsystem);
        EXPECT_EQ(uevent.devtype, c.devtype);
        EXPECT_EQ(uevent.product, c.product);
        EXPECT_EQ(uevent.devpath.compare(0, devpath.size(), devpath), 0);
    }
}

TEST(KernelUevent, UsbIds) {
    EXPECT_EQ(hp::parseUsbId("04b8"), 0x04B8);
    EXPECT_EQ(hp::parseUsbId("4b8/e15/100"), 0x04B8);
    EXPECT_EQ(hp::parseUsbId("e15/100"), 0x0E15);
    EXPECT_EQ(hp::parseUsbId(""), -1);
    EXPECT_EQ(hp::parseUsbId("zz"), -1);
    EXPECT_EQ(hp::parseUsbId("10000"), -1);
    EXPECT_EQ(hp::parseUsbId(nullptr), -1);
}

}  // namespace

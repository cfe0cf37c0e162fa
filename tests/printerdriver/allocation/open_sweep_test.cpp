// Every open of our driver when memory runs out. With the n-th allocation
// on the calling thread made to fail (failing_allocator.h), for n = 1, 2, ...
// until the open no longer reaches a failure, each open that fails must
// return -1, leave no descriptor of this process open, and leave the device
// free: an open right after it succeeds. The allocator is the test
// executable's, which the dynamic linker also hands to our driver library.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#define TILLORO_DRIVER_DECLARE_ENTRIES
#include "TilloroDriver.h"
#include "TilloroDriverOptional.h"
#include "failing_allocator.h"
#include "loopback.h"
#ifdef TILLORO_TEST_USB
#include "emulated_usb.h"
#endif

namespace {

constexpr int kMaxAllocations = 5000;  // an open needing more is a fault of its own
constexpr auto kSettleTime = std::chrono::seconds(5);

// This process's open descriptors and what each refers to.
std::map<int, std::string> openDescriptors() {
    std::map<int, std::string> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == own) continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        fds[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    }
    closedir(dir);
    return fds;
}

// The descriptors once they equal expected, or after kSettleTime as they are
// then. The emulated devices' handlers run on a thread of this process and
// close their side of a connection a moment after the driver closed its own.
std::map<int, std::string> descriptorsSettledTo(const std::map<int, std::string>& expected) {
    const auto end = std::chrono::steady_clock::now() + kSettleTime;
    for (;;) {
        auto now = openDescriptors();
        if (now == expected || std::chrono::steady_clock::now() > end) return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The descriptors once they have stayed the same for a moment: what the
// emulated devices' threads open for themselves on first use is then there.
std::map<int, std::string> steadyDescriptors() {
    auto last = openDescriptors();
    const auto end = std::chrono::steady_clock::now() + kSettleTime;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto now = openDescriptors();
        if (now == last) break;
        last = std::move(now);
    }
    return last;
}

enum class Device { Serial, Parallel, Network, UsbNode, UsbLibusb };

struct OpenCase {
    const char* name;
    Device device;
    // Opens the fixture's device (path: its name, port: its TCP port).
    std::function<int(const std::string& path, unsigned short port)> open;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenWhenMemoryRunsOut : public testing::TestWithParam<OpenCase> {
protected:
    void SetUp() override {
        switch (GetParam().device) {
        case Device::Serial: {
            char name[256] = {};
            ASSERT_EQ(openpty(&ptyPrinter_, &ptyTerminal_, name, nullptr, nullptr), 0);
            path_ = name;
            break;
        }
        case Device::Parallel: {
            char dir[] = "/tmp/tlx-alloc-XXXXXX";
            ASSERT_NE(mkdtemp(dir), nullptr);
            dir_ = dir;
            path_ = dir_ + "/lp0";
            ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
            // The printer end, so that the driver's write-only open succeeds.
            fifoReader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fifoReader_, 0);
            break;
        }
        case Device::Network:
            listener_ = std::make_unique<loopback::Listener>();
            ASSERT_TRUE(listener_->ok());
            // The printer takes each connection and hangs up at once, so
            // that the driver's closes need not wait for it.
            acceptor_ = std::thread([this] {
                while (!stopAccepting_) {
                    const loopback::Socket s = listener_->accept(20);
                    if (s != loopback::noSocket) loopback::close(s);
                }
            });
            InitNetSev();
            break;
        case Device::UsbNode:
        case Device::UsbLibusb:
#ifdef TILLORO_TEST_USB
            setUpUsb(GetParam().device == Device::UsbNode);
#endif
            break;
        }
    }

    void TearDown() override {
        if (GetParam().device == Device::Network) CloseNetServ();
        stopAccepting_ = true;
        if (acceptor_.joinable()) acceptor_.join();
#ifdef TILLORO_TEST_USB
        lpNode_.reset();
        usbfs_.reset();
        usb_.reset();
#endif
        if (ptyPrinter_ >= 0) close(ptyPrinter_);
        if (ptyTerminal_ >= 0) close(ptyTerminal_);
        if (fifoReader_ >= 0) close(fifoReader_);
        if (!dir_.empty()) {
            unlink(path_.c_str());
            rmdir(dir_.c_str());
        }
    }

    int openDevice() { return GetParam().open(path_, listener_ ? listener_->port() : 0); }

    void closeDevice(int handle) {
        switch (GetParam().device) {
        case Device::Serial: CloseCom(handle); break;
        case Device::Parallel: CloseLpt(handle); break;
        case Device::Network: CloseNetPor(handle); break;
        case Device::UsbNode:
        case Device::UsbLibusb: CloseUsb(handle); break;
        }
    }

#ifdef TILLORO_TEST_USB
    void setUpUsb(bool withNode) {
        usb_ = std::make_unique<usbtest::EmulatedUsb>();
        usbtest::DeviceSpec device;
        if (!withNode) device.lpInterface = -1;
        usb_->add(device);
        if (withNode) {
            lpNode_ = std::make_unique<usbtest::LpNode>(*usb_, "/dev/usb/lp0");
        } else {
            usbfs_ = std::make_unique<usbtest::Usbfs>(*usb_, device.bus, device.address);
            usbfs_->setKernelDriver("usblp");  // so that an open detaches and a close re-attaches
        }
    }

    std::unique_ptr<usbtest::EmulatedUsb> usb_;
    std::unique_ptr<usbtest::LpNode> lpNode_;
    std::unique_ptr<usbtest::Usbfs> usbfs_;
#endif
    std::string path_;
    std::string dir_;
    int ptyPrinter_ = -1;
    int ptyTerminal_ = -1;
    int fifoReader_ = -1;
    std::unique_ptr<loopback::Listener> listener_;
    std::thread acceptor_;
    std::atomic<bool> stopAccepting_{false};
};

TEST_P(OpenWhenMemoryRunsOut, FailsCleanlyAtEveryAllocation) {
    // A first open and close, so that what is made once per process (the
    // driver's handle table and USB registry, the emulator's own event
    // descriptors) is there before counting.
    const int first = openDevice();
    ASSERT_GE(first, 0) << "the device does not open at all";
    closeDevice(first);
    const auto before = steadyDescriptors();

    int failures = 0;
    for (int n = 1; n <= kMaxAllocations; ++n) {
        failNthAllocation(n);
        const int handle = openDevice();
        const bool reachedFailure = !allocationFailurePending();
        failNthAllocation(0);
        if (handle >= 0) {
            closeDevice(handle);
            // Done once an open needs fewer than n allocations; an open that
            // got over a failed allocation and still succeeded is fine too.
            if (!reachedFailure) break;
            continue;
        }
        ++failures;
        ASSERT_TRUE(reachedFailure) << "the open failed with no allocation failed (n = " << n << ")";
        ASSERT_EQ(descriptorsSettledTo(before), before)
            << "descriptors left open after allocation " << n << " failed";
        const int again = openDevice();
        ASSERT_GE(again, 0) << "the device does not open again after allocation " << n << " failed";
        closeDevice(again);
        ASSERT_EQ(descriptorsSettledTo(before), before) << "after the open following allocation " << n;
        ASSERT_LT(n, kMaxAllocations) << "the open never succeeded";
    }
    RecordProperty("failed_opens", failures);
    EXPECT_GT(failures, 0) << "no open failed: the allocator is not the driver's";
}

#ifndef TILLORO_TEST_USB
// Text for the wide open, converted without allocating (the sweep counts
// every allocation made while the open runs).
int openLptWide(const std::string& path) {
    wchar_t wide[256] = {};
    for (size_t i = 0; i < path.size() && i + 1 < 256; ++i) wide[i] = static_cast<wchar_t>(path[i]);
    return OpenLptW(wide);
}

// Serial, parallel and network. These run in an executable of their own:
// umockdev's preload library, which the USB cases need, keeps a socket of
// its own open after every ioctl on a terminal.
const OpenCase kOpenCases[] = {
    {"Serial", Device::Serial, [](const std::string& p, unsigned short) { return OpenComA(p.c_str(), 9600); }},
    {"SerialWithSettings", Device::Serial,
     [](const std::string& p, unsigned short) { return OpenComEx(p.c_str(), 19200, 0, 0, 0, 0, 0); }},
    {"Parallel", Device::Parallel, [](const std::string& p, unsigned short) { return OpenLptA(p.c_str()); }},
    {"ParallelWide", Device::Parallel, [](const std::string& p, unsigned short) { return openLptWide(p); }},
    {"ParallelWithTimeout", Device::Parallel,
     [](const std::string& p, unsigned short) { return OpenLptEx(p.c_str(), 0); }},
    {"Network", Device::Network,
     [](const std::string&, unsigned short port) { return ConnectNetPortByIp("127.0.0.1", port, 2000); }},
};
#else
// USB, on emulated printers: through the usblp node and through libusb.
const OpenCase kOpenCases[] = {
    {"UsbNodeById", Device::UsbNode,
     [](const std::string&, unsigned short) { return OpenUsbByVidPid(0x1234, 0x5678); }},
    {"UsbNodeFirstPrinter", Device::UsbNode, [](const std::string&, unsigned short) { return OpenUsb(); }},
    {"UsbNodeWithChoice", Device::UsbNode,
     [](const std::string&, unsigned short) { return OpenUsbEx(0x1234, 0x5678, "", 0); }},
    {"UsbLibusbById", Device::UsbLibusb,
     [](const std::string&, unsigned short) { return OpenUsbByVidPid(0x1234, 0x5678); }},
    {"UsbLibusbFirstPrinter", Device::UsbLibusb, [](const std::string&, unsigned short) { return OpenUsb(); }},
};
#endif

INSTANTIATE_TEST_SUITE_P(Opens, OpenWhenMemoryRunsOut, testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

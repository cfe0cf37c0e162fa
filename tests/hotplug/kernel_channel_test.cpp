// The kernel's uevent channel on a real kernel, in a network namespace of
// the test's own (own_network.h), where the kernel announces the network
// devices the test makes there (and nothing of the machine's). No USB
// device can be made so: what is shown is that the messages the kernel
// really sends are read as the parser expects, that they report nothing
// that is not a whole USB device, and that a message another process sends
// to the channel's socket, however USB it looks, is not the kernel's.
#include <gtest/gtest.h>

#include <errno.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "hotplug/device_channel.h"
#include "own_network.h"

namespace hp = tilloro::hotplug;

namespace {

using Received = hp::DeviceChannel::Received;

class KernelChannel : public testing::Test {
protected:
    void SetUp() override {
        ownnet::enter();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string problem;
        channel_ = hp::openKernelChannel(problem);
        ASSERT_NE(channel_, nullptr) << problem;
    }
    void TearDown() override { ownnet::run("ip link del tlxhp0"); }

    // What the channel takes until nothing more comes for timeoutMs.
    std::vector<Received> drain(int timeoutMs = 500) {
        std::vector<Received> taken;
        for (;;) {
            pollfd p{channel_->descriptor(), POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return taken;
            TilloroUsbEvent event = UsbDeviceArrived;
            hp::DeviceIdentity device;
            taken.push_back(channel_->receive(event, device));
        }
    }

    std::unique_ptr<hp::DeviceChannel> channel_;
};

TEST_F(KernelChannel, TheKernelsOwnMessagesOfOtherDevicesReportNothing) {
    // A pair of virtual network devices: the kernel announces each device
    // and its queues ("add@/devices/virtual/net/tlxhp0", SUBSYSTEM=net...).
    ASSERT_TRUE(ownnet::run("ip link add tlxhp0 type veth peer name tlxhp1"));
    const std::vector<Received> taken = drain();
    EXPECT_FALSE(taken.empty()) << "the kernel announced nothing in the namespace";
    for (Received r : taken) EXPECT_EQ(r, Received::Nothing);
}

TEST_F(KernelChannel, TheKernelsMessagesReadAsTheParserExpects) {
    // The same announcements, read by a socket of the test's own.
    const int s = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(s, 0);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(ownnet::run("ip link add tlxhp0 type veth peer name tlxhp1"));
    bool device = false;
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) break;
        char message[8192];
        const ssize_t n = recv(s, message, sizeof message, 0);
        ASSERT_GT(n, 0);
        hp::KernelUevent uevent;
        ASSERT_TRUE(hp::parseKernelUevent(message, static_cast<std::size_t>(n), uevent))
            << std::string(message, static_cast<std::size_t>(n));
        EXPECT_EQ(uevent.action, "add");
        EXPECT_EQ(uevent.devpath.compare(0, 21, "/devices/virtual/net/"), 0) << uevent.devpath;
        if (uevent.devpath == "/devices/virtual/net/tlxhp0") {
            device = true;
            EXPECT_EQ(uevent.subsystem, "net");
            EXPECT_EQ(uevent.devtype, "");
        }
    }
    close(s);
    EXPECT_TRUE(device) << "no announcement of the device itself";
}

TEST_F(KernelChannel, AMessageFromAProcessIsNotTheKernels) {
    // A USB printer's "bind", as the kernel would word it, sent straight to
    // the channel's socket by a process: any process may do that.
    sockaddr_nl channel{};
    socklen_t length = sizeof channel;
    ASSERT_EQ(getsockname(channel_->descriptor(), reinterpret_cast<sockaddr*>(&channel), &length), 0);
    using namespace std::string_literals;
    const std::string devpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    const std::string forged = "bind@" + devpath + "\0ACTION=bind\0DEVPATH=" + devpath +
                               "\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0PRODUCT=4b8/e15/100\0SEQNUM=1\0"s;
    hp::KernelUevent parsed;
    ASSERT_TRUE(hp::parseKernelUevent(forged.data(), forged.size(), parsed)) << "it would pass as the kernel's";

    const int sender = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(sender, 0);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = channel.nl_pid;
    ASSERT_EQ(sendto(sender, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(forged.size()))
        << std::strerror(errno);
    close(sender);
    const std::vector<Received> taken = drain();
    ASSERT_EQ(taken.size(), 1u) << "the message did not reach the channel";
    EXPECT_EQ(taken[0], Received::Nothing);
}

}  // namespace

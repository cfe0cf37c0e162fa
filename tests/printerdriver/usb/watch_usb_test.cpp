// A status watch over an emulated USB printer that pushes its status
// (pushing_printer.h): through the kernel's usblp node and through libusb.
// The program holding the connection gets an event for every change the
// printer pushes, its own reads and status queries still work meanwhile,
// and unplugging the printer ends the watch with a disconnection.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TilloroApi.h"
#include "emulated_usb.h"

using namespace usbtest;

namespace {

using namespace std::chrono_literals;

// The watch's events, with the reason the thread was given for a
// disconnection.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TlPrinterStatus> statuses;
    bool disconnected = false;
    int disconnectCode = 0;
    std::string disconnectReason;

    static void TILLORO_CALL record(int event, const TlPrinterStatus* status, void* user) {
        auto* self = static_cast<Events*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (event == TL_STATUS_CHANGED) self->statuses.push_back(*status);
        if (event == TL_STATUS_DISCONNECTED) {
            self->disconnected = true;
            self->disconnectCode = TlLastError();
            self->disconnectReason = TlLastErrorMessage();
        }
        self->changed.notify_all();
    }
    // Generous: a watch reads in steps of 100 ms and the test bed is slow.
    bool waitForStatuses(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return statuses.size() >= n; });
    }
    bool waitForDisconnection() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return disconnected; });
    }
    TlPrinterStatus at(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses.at(i);
    }
};

// One emulated printer, on either route.
class Route {
public:
    virtual ~Route() = default;
    virtual void change(void (*how)(pushing::State&)) = 0;
    virtual void unplug() = 0;
};

class NodeRoute final : public Route {
public:
    NodeRoute(EmulatedUsb& usb, pushing::Printer& printer)
        : usb_(usb), syspath_(usb.add(DeviceSpec{})), node_(usb, "/dev/usb/lp0") {
        node_.plays(printer);
    }
    void change(void (*how)(pushing::State&)) override { node_.change(how); }
    void unplug() override {
        node_.unplug();
        usb_.remove(syspath_);
    }

private:
    EmulatedUsb& usb_;
    std::string syspath_;
    LpNode node_;
};

DeviceSpec withoutNode() {
    DeviceSpec d;
    d.lpInterface = -1;
    return d;
}

class LibusbRoute final : public Route {
public:
    LibusbRoute(EmulatedUsb& usb, pushing::Printer& printer)
        : usb_(usb), syspath_(usb.add(withoutNode())), usbfs_(usb, 1, 2) {
        usbfs_.plays(printer);
    }
    void change(void (*how)(pushing::State&)) override { usbfs_.change(how); }
    void unplug() override {
        usbfs_.unplug();
        usb_.remove(syspath_);
    }

private:
    EmulatedUsb& usb_;
    std::string syspath_;
    Usbfs usbfs_;
};

enum class Through { Node, Libusb };

class WatchUsb : public testing::TestWithParam<Through> {
protected:
    void SetUp() override {
        ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_PATH), 1);
        if (GetParam() == Through::Node)
            route_ = std::make_unique<NodeRoute>(usb_, printer_);
        else
            route_ = std::make_unique<LibusbRoute>(usb_, printer_);
    }

    EmulatedUsb usb_;
    pushing::Printer printer_;
    std::unique_ptr<Route> route_;
};

TEST_P(WatchUsb, PushedChangesArriveAndAnUnplugEndsTheWatch) {
    StreamHandle s = TlOpenUsbById(0x1234, 0x5678);
    ASSERT_NE(s, nullptr) << TlLastErrorMessage();
    Events events;
    TlStatusWatch* watch = TlWatchStatus(s, 0, &Events::record, &events);
    ASSERT_NE(watch, nullptr) << TlLastErrorMessage();

    // GS a went out and the printer answered with its status at once.
    ASSERT_TRUE(events.waitForStatuses(1));
    EXPECT_EQ(printer_.lastEnable(), 0x0F);
    EXPECT_EQ(events.at(0).answered, TL_ANSWERED_PUSHED);
    EXPECT_EQ(events.at(0).paperOut, 0);

    route_->change([](pushing::State& p) { p.paperOut = true; });
    ASSERT_TRUE(events.waitForStatuses(2));
    EXPECT_EQ(events.at(1).paperOut, 1);
    EXPECT_EQ(events.at(1).online, 0);

    // The program's own status query is answered from what was pushed.
    TlPrinterStatus asked{};
    ASSERT_GT(TlQueryStatus(s, 2000, &asked), 0) << TlLastErrorMessage();
    EXPECT_EQ(asked.paperOut, 1);

    route_->change([](pushing::State& p) {
        p.paperOut = false;
        p.coverOpen = true;
    });
    ASSERT_TRUE(events.waitForStatuses(3));
    EXPECT_EQ(events.at(2).paperOut, 0);
    EXPECT_EQ(events.at(2).coverOpen, 1);
    EXPECT_EQ(printer_.statusRequests(), 0) << "a printer that pushes is not asked";

    route_->unplug();
    ASSERT_TRUE(events.waitForDisconnection());
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.statuses.size(), 3u);
        EXPECT_EQ(events.disconnectCode, TL_ERROR_DISCONNECTED);
        EXPECT_NE(events.disconnectReason.find("connection was lost"), std::string::npos)
            << events.disconnectReason;
    }
    TlUnwatchStatus(watch);
    TlClose(s);
}

INSTANTIATE_TEST_SUITE_P(Routes, WatchUsb, testing::Values(Through::Node, Through::Libusb),
                         [](const auto& info) {
                             return std::string(info.param == Through::Node ? "UsblpNode" : "Libusb");
                         });

}  // namespace

// The stream port over a socket that counts as Windows does, through
// SIO_TCP_INFO's report (net_progress.h: outstandingFromTcpReport), under
// both readings of BytesOut Microsoft's documentation leaves open: with
// retransmitted bytes counted twice, and once. The scripted printer
// (scripted_socket.h) acknowledges; the report is made from what it did,
// as Windows would give it: BytesInFlight what is not acknowledged, the
// state from our FIN and the printer's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "last_error.h"
#include "scripted_socket.h"
#include "stream_port.h"

namespace {

using namespace tilloro::driver;
using scripted::Printer;

constexpr int kTimeoutMs = 100;
constexpr long kRetransmitted = 70000;  // more than the port's bound on outstanding bytes

struct Report {
    bool countsRetransmissions = true;  // BytesOut counts a retransmitted byte twice
    bool refusedAfterBothFins = false;  // no report in TIME_WAIT
};

class ReportingSocket final : public net::StreamSocket {
public:
    ReportingSocket(std::shared_ptr<Printer> printer, Report report)
        : inner_(printer), p_(std::move(printer)), report_(report) {}

    net::SocketResult send(const char* data, int length) override { return inner_.send(data, length); }
    net::SocketResult receive(char* buffer, int length) override { return inner_.receive(buffer, length); }
    net::SocketResult wait(bool forWrite, int timeoutMs) override { return inner_.wait(forWrite, timeoutMs); }
    net::SocketResult setReceiveTimeout(int timeoutMs) override { return inner_.setReceiveTimeout(timeoutMs); }
    net::SocketResult receiveWaiting(char* buffer, int length) override {
        return inner_.receiveWaiting(buffer, length);
    }
    bool holdPartialSegments(bool hold) override { return inner_.holdPartialSegments(hold); }
    void shutdownSend() override { inner_.shutdownSend(); }

    long outstandingBytes(std::uint64_t handed) override {
        inner_.outstandingBytes(handed);  // the printer moves on
        std::lock_guard<std::mutex> lock(p_->mutex);
        const std::uint64_t sent = p_->received.size();
        const std::uint64_t inFlight = static_cast<std::uint64_t>(p_->unacknowledged);
        net::OurFin fin = net::OurFin::NotSent;
        if (p_->shutDown) fin = inFlight == 0 ? net::OurFin::Acknowledged : net::OurFin::Unacknowledged;
        if (report_.refusedAfterBothFins && fin == net::OurFin::Acknowledged && p_->closed) return -1;
        const std::uint64_t bytesOut = sent + (report_.countsRetransmissions ? kRetransmitted : 0);
        return net::outstandingFromTcpReport(handed, bytesOut, inFlight, fin);
    }

private:
    scripted::Socket inner_;
    const std::shared_ptr<Printer> p_;
    const Report report_;
};

// Windows' traits: the port bounds what is outstanding itself.
const net::StreamTraits kCounting{false, false, {64 << 10, true, 64 << 10}};

PortPtr openPort(const std::shared_ptr<Printer>& printer, Report report) {
    return makeStreamPort(std::make_unique<ReportingSocket>(printer, report), kCounting, kTimeoutMs,
                          {"network printer P port 9100", "tcp://P:9100",
                           {"its network side acknowledged every byte", "acknowledged", "acknowledge"}});
}

TEST(TcpReportClose, EndsAsThePrinterDidUnderBothReadingsOfBytesOut) {
    struct Case {
        const char* name;
        void (*printer)(Printer&);
        bool refusedAfterBothFins;
        int result;
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {"reads everything, then closes",
         [](Printer& p) { p.onLook = [](Printer& q) { q.acknowledge(250); }; }, false, 0,
         TL_ERROR_NONE, ""},
        {"reads everything and keeps the connection open",
         [](Printer& p) {
             p.closesWhenShutDown = false;
             p.onLook = [](Printer& q) { q.acknowledge(q.unacknowledged); };
         },
         false, 0, TL_ERROR_NONE, ""},
        {"stops reading after 600 bytes",
         [](Printer& p) {
             p.closesWhenShutDown = false;
             p.onLook = [](Printer& q) { q.acknowledge(600 - (1000 - q.unacknowledged)); };
         },
         false, -1, TL_ERROR_TIMED_OUT, "did not acknowledge the last 400 bytes of the job"},
        {"closes without reading", [](Printer&) {}, false, -1, TL_ERROR_DISCONNECTED,
         "closed the connection before it acknowledged the last 1000 bytes of the job"},
        // Its FIN carries the acknowledgement of the last bytes and of
        // ours: the connection goes to TIME_WAIT, where no report comes.
        {"reads everything, closes, and the report is refused after both FINs",
         [](Printer& p) {
             p.closesWhenShutDown = false;
             p.onLook = [](Printer& q) {
                 q.acknowledge(500);
                 q.closed = q.unacknowledged == 0 && q.shutDown;
             };
         },
         true, -1, TL_ERROR_IO,
         "network printer P port 9100 closed the connection: the job was handed over; the "
         "printer's acknowledgement could not be read"},
    };
    for (const bool countsRetransmissions : {true, false}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) +
                                     (countsRetransmissions ? " (BytesOut counts retransmissions)"
                                                            : " (BytesOut counts each byte once)");
            auto printer = std::make_shared<Printer>();
            PortPtr port = openPort(printer, {countsRetransmissions, c.refusedAfterBothFins});
            const std::string job(1000, 'j');
            ASSERT_EQ(port->write(job.data(), 1000), 1000) << name;
            c.printer(*printer);
            clearLastError();
            EXPECT_EQ(port->finish(), c.result) << name;
            EXPECT_EQ(lastErrorCode(), c.code) << name;
            EXPECT_NE(std::string(lastErrorMessage()).find(c.reason), std::string::npos) << name << ": " << lastErrorMessage();
        }
    }
}

// A long-lived connection after more retransmissions than the port's
// bound: a printer that acknowledges everything still takes every job.
TEST(TcpReportClose, RetransmissionsNeverHoldALongConnectionBack) {
    for (const bool countsRetransmissions : {true, false}) {
        auto printer = std::make_shared<Printer>();
        printer->onLook = [](Printer& q) { q.acknowledge(q.unacknowledged); };
        PortPtr port = openPort(printer, {countsRetransmissions, false});
        const std::string job(256 << 10, 'j');
        EXPECT_EQ(port->write(job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()))
            << countsRetransmissions << ": " << lastErrorMessage();
        EXPECT_EQ(port->finish(), 0) << countsRetransmissions << ": " << lastErrorMessage();
    }
}

}  // namespace

// The portable rules behind Windows network progress (net_progress.h),
// which Wine cannot show: what SIO_TCP_INFO's report says is outstanding,
// how much one send may hand over under each way of bounding it, and how
// many SYN retries fit in a connect's timeout.
#include <gtest/gtest.h>

#include "net_progress.h"

namespace {

using namespace tilloro::driver::net;

// BytesOut may or may not count a retransmitted byte twice (Microsoft does
// not say): each case holds under both readings, with 10000 bytes
// retransmitted in the second.
TEST(NetProgress, OutstandingIsWhatWasHandedOverLessWhatWasAcknowledged) {
    struct Case {
        std::uint64_t handed, bytesOut, inFlight;
        OurFin fin;
        long outstanding;
    };
    constexpr std::uint64_t kRetrans = 10000;
    const Case cases[] = {
        {0, 0, 0, OurFin::NotSent, 0},                  // nothing written yet
        {100000, 60000, 20000, OurFin::NotSent, 60000},  // 40000 acknowledged, 40000 unsent
        {100000, 100000, 0, OurFin::NotSent, 0},        // all acknowledged
        {50000, 60000, 0, OurFin::NotSent, 0},          // the report ran ahead of our count
        {50000, 60000, 80000, OurFin::NotSent, 50000},  // never more than was handed over
        {1000, 1000, 0, OurFin::Unacknowledged, 1},     // the end of the job is not acknowledged
        {1000, 1000, 400, OurFin::Unacknowledged, 400},
        {1000, 1000, 400, OurFin::Acknowledged, 0},     // our FIN acknowledged: everything was
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outstandingFromTcpReport(c.handed, c.bytesOut, c.inFlight, c.fin), c.outstanding)
            << c.handed << " " << c.bytesOut << " " << c.inFlight;
        // BytesOut counting the retransmitted bytes too: never more outstanding.
        EXPECT_LE(outstandingFromTcpReport(c.handed, c.bytesOut + kRetrans, c.inFlight, c.fin),
                  c.outstanding)
            << c.handed << " " << c.bytesOut << " " << c.inFlight;
    }
}

TEST(NetProgress, ASendHandsOverNoMoreThanTheBoundLeavesRoom) {
    const SendLimits fixedBuffer{32 << 10, false, 0};  // half of a fixed send buffer
    EXPECT_EQ(sendAllowance(fixedBuffer, -1), 32 << 10);
    EXPECT_EQ(sendAllowance(fixedBuffer, 1 << 20), 32 << 10);  // the socket's buffer bounds it

    const SendLimits counted{64 << 10, true, 64 << 10};
    EXPECT_EQ(sendAllowance(counted, 0), 64 << 10);
    EXPECT_EQ(sendAllowance(counted, 60 << 10), 4 << 10);
    EXPECT_EQ(sendAllowance(counted, 64 << 10), 0);  // wait for the printer
    EXPECT_EQ(sendAllowance(counted, 1 << 20), 0);
    EXPECT_EQ(sendAllowance(counted, -1), 64 << 10);  // the count failed: the send's own limit
}

TEST(NetProgress, SynRetriesEndWithinTheConnectTimeout) {
    EXPECT_EQ(synRetransmissionsWithin(200, 250), 0);
    EXPECT_EQ(synRetransmissionsWithin(749, 250), 0);
    EXPECT_EQ(synRetransmissionsWithin(750, 250), 1);    // 250 + 500
    EXPECT_EQ(synRetransmissionsWithin(2000, 250), 2);   // 250 + 500 + 1000
    EXPECT_EQ(synRetransmissionsWithin(5000, 250), 3);   // ... + 2000 = 3750
    EXPECT_EQ(synRetransmissionsWithin(2147483647, 250), 22);
    EXPECT_EQ(synRetransmissionsWithin(5000, 0), 0);
}

}  // namespace

// The printer reboots in the middle of a job, for real: in a network
// namespace of the test's own (own_network.h) it forgets the connection
// without a word while the job is handed over and not yet confirmed, and
// then answers again. The worker cannot tell whether the job printed:
// under at-most-once it ends UNKNOWN and is never sent again; under
// at-least-once it is sent again and confirmed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "TilloroSpool.h"
#include "own_network.h"
#include "scripted_printer.h"
#include "spool_support.h"

namespace {

using namespace spooltest;

class SpoolReboot : public testing::Test {
protected:
    void SetUp() override {
        ownnet::enter();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(TlApiInitA(TILLORO_DRIVER_FILE), 1);
        // Made in the namespace: its thread serves there.
        printer_ = std::make_unique<ScriptedPrinter>();
        ASSERT_TRUE(printer_->ok());
    }
    void TearDown() override {
        if (spool_) TlSpoolClose(spool_);
    }

    // The job is handed over and its confirmation awaited, then the printer
    // reboots; it is ready when it is back.
    void rebootMidJob(int delivery, const std::string& receipt, std::string& id) {
        printer_->set(Condition::NeverConfirm);
        spool_ = TlSpoolOpen(directory_.text().c_str(), printer_->address(3000).c_str(), delivery);
        ASSERT_NE(spool_, nullptr) << TlLastErrorMessage();
        id = submit(spool_, receipt);
        for (int i = 0; i < 400 && printer_->received(receipt) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(printer_->received(receipt), 1) << "the job was not handed over";
        ASSERT_EQ(TlSpoolState(spool_, id.c_str()), TL_JOB_SENDING);
        printer_->set(Condition::Ready);
        ASSERT_NO_FATAL_FAILURE(ownnet::reboot(printer_->port()));
    }

    std::unique_ptr<ScriptedPrinter> printer_;
    TemporaryDirectory directory_;
    TlSpool* spool_ = nullptr;
};

TEST_F(SpoolReboot, UnderAtMostOnceTheJobIsUnknownAndNotSentAgain) {
    std::string id;
    ASSERT_NO_FATAL_FAILURE(rebootMidJob(TL_DELIVERY_AT_MOST_ONCE, "<REBOOTED ONCE>", id));
    const std::string next = submit(spool_, "<AFTER THE REBOOT>");
    EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 30000), TL_JOB_UNKNOWN) << reasonOf(spool_, id);
    // The queue goes on with the printer that is back.
    EXPECT_EQ(TlSpoolWait(spool_, next.c_str(), 30000), TL_JOB_PRINTED) << reasonOf(spool_, next);
    EXPECT_EQ(TlSpoolState(spool_, id.c_str()), TL_JOB_UNKNOWN);
    std::printf("the rebooted job: %s\n", reasonOf(spool_, id).c_str());
    EXPECT_EQ(printer_->received("<REBOOTED ONCE>"), 1) << "never printed twice by the spool itself";
    EXPECT_EQ(printer_->received("<AFTER THE REBOOT>"), 1);
}

TEST_F(SpoolReboot, UnderAtLeastOnceTheJobIsSentAgainAndConfirmed) {
    std::string id;
    ASSERT_NO_FATAL_FAILURE(rebootMidJob(TL_DELIVERY_AT_LEAST_ONCE, "<REBOOTED AGAIN>", id));
    EXPECT_EQ(TlSpoolWait(spool_, id.c_str(), 30000), TL_JOB_PRINTED) << reasonOf(spool_, id);
    EXPECT_EQ(printer_->received("<REBOOTED AGAIN>"), 2) << "sent again on a new connection";
    const auto receipts = printer_->receipts();
    ASSERT_FALSE(receipts.empty());
    EXPECT_NE(receipts.back().confirmation, "") << "the second one was confirmed";
}

}  // namespace

// tilloro status on an emulated USB printer that sends nothing back: the
// command, a child process inside this test's umockdev testbed, reports the
// port status and says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "TilloroApi.h"
#include "command_run.h"
#include "emulated_usb.h"

using ::testing::HasSubstr;
using namespace usbtest;

namespace {

// Runs tilloro with umockdev's preload library, so that it sees the
// testbed's /sys and /dev (UMOCKDEV_DIR is set by the testbed).
CommandRun tilloro(const std::string& arguments) {
    return runCommand(std::string("LD_PRELOAD=libumockdev-preload.so.0 \"") + TILLORO_COMMAND +
                      "\" " + arguments + " 2>&1");
}

TEST(TilloroStatusUsb, APrinterWithoutRepliesIsReportedFromItsPortStatus) {
    EmulatedUsb usb;
    usb.add(DeviceSpec{});
    LpNode node(usb, "/dev/usb/lp0");  // nothing to read: no status replies
    const std::string status = std::string("status --driver \"") + TILLORO_DRIVER_FILE +
                               "\" --timeout=300 usb://1234:5678";

    node.setPortStatus(TL_PORT_SELECTED | TL_PORT_NOT_ERROR);
    CommandRun run = tilloro(status);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("from the port status (the printer sent no status reply)"));
    EXPECT_THAT(run.output, HasSubstr("port status:     18"));

    node.setPortStatus(TL_PORT_SELECTED | TL_PORT_PAPER_EMPTY | TL_PORT_NOT_ERROR);
    run = tilloro(status + " --json");
    EXPECT_EQ(run.exitCode, 1) << run.output;  // out of paper
    EXPECT_THAT(run.output,
                HasSubstr("{\"online\":true,\"cover_open\":null,\"paper_near_end\":null,"
                          "\"paper_out\":true,\"error\":false,\"drawer\":null,"
                          "\"raw\":[null,null,null,null],\"source\":\"port_status\","
                          "\"port_status\":56}"));
}

}  // namespace

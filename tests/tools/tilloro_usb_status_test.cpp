// tilloro status on an emulated USB printer that sends nothing back: the
// command, a child process inside this test's umockdev testbed, reports the
// port status and says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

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
                HasSubstr("\"online\":true,\"cover_open\":null,\"paper_near_end\":null,"
                          "\"paper_out\":true,\"printer_error\":false,\"recoverable_error\":null,"
                          "\"unrecoverable_error\":null,\"autocutter_error\":null,"
                          "\"mechanical_error\":null,\"drawer\":null,\"feed_button\":null,"
                          "\"raw\":[null,null,null,null],\"source\":\"port_status\","
                          "\"port_status\":\"38\"}"));
}

// A device's strings are its own: bytes that are no UTF-8, escape
// sequences and line breaks still give valid JSON, and a terminal sees
// none of them act.
TEST(TilloroListUsb, DeviceStringsNeverBreakTheOutput) {
    EmulatedUsb usb;
    const std::string syspath = usb.add(DeviceSpec{});
    // The strings as sysfs shows them, byte for byte.
    auto setString = [&](const char* name, std::string bytes) {
        umockdev_testbed_set_attribute_binary(usb.testbed(), syspath.c_str(), name,
                                              reinterpret_cast<guint8*>(&bytes[0]), bytes.size());
    };
    setString("serial", "A\x1b]0;owned\x07" "B\xff\xfe" "C");
    setString("manufacturer", "Caf\xc3\xa9 \xc2\x9b" "2J");  // valid UTF-8, with a C1 control
    setString("product", "Kasse\xe9");                      // Latin-1, not UTF-8
    const std::string driver = std::string(" --driver \"") + TILLORO_DRIVER_FILE + "\"";

    const CommandRun json = tilloro("list --json" + driver + " 2>/dev/null");
    EXPECT_EQ(json.exitCode, 0) << json.output;
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(json.output)) << json.output;
    const auto usbPrinter = std::find_if(parsed.begin(), parsed.end(),
                                         [](const nlohmann::json& p) { return p["kind"] == "usb"; });
    ASSERT_NE(usbPrinter, parsed.end()) << json.output;
    EXPECT_EQ((*usbPrinter)["manufacturer"], "Caf\xc3\xa9 \xc2\x9b" "2J");
    EXPECT_EQ((*usbPrinter)["product"], "Kasse\xef\xbf\xbd");

    const CommandRun text = tilloro("list" + driver);
    EXPECT_EQ(text.exitCode, 0) << text.output;
    EXPECT_THAT(text.output, HasSubstr("Caf\xc3\xa9  2J Kasse\xef\xbf\xbd"));
    for (char c : text.output) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << text.output;
    EXPECT_EQ(text.output.find("\xc2\x9b"), std::string::npos);
}

}  // namespace

// Our driver loads libudev when a USB printer is first looked for and
// libcups when a print queue is first used, never at start. This suite
// calls the driver's entries directly (TilloroEx links libudev itself, for
// the hot-plug monitor) and runs with LD_LIBRARY_PATH at a folder whose
// libudev.so.1 and libcups.so.2 are broken, in one of two ways named by
// TLX_BROKEN_LIBRARIES:
//   unloadable  files that are no libraries at all, so dlopen() fails
//   incomplete  real libraries without any of the functions we call
// Either way the driver still loads and prints over TCP, USB and queue
// opens fail with "not supported" and a reason naming the library, and the
// listing leaves out what it cannot look for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sstream>
#include <string>

#define TILLORO_DRIVER_DECLARE_ENTRIES
#include "TilloroApi.h"  // the error codes
#include "TilloroDriver.h"
#include "TilloroDriverOptional.h"
#include "loopback.h"
#include "test_support.h"

using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

struct LastError {
    int code;
    std::string message;
};

LastError lastError() {
    char message[512] = {};
    const int code = GetLastErrorInfo(message, sizeof message);
    return {code, message};
}

class BrokenLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        const char* kind = std::getenv("TLX_BROKEN_LIBRARIES");
        ASSERT_NE(kind, nullptr) << "run through CTest, which points LD_LIBRARY_PATH at them";
        kind_ = kind;
        ASSERT_TRUE(kind_ == "unloadable" || kind_ == "incomplete") << kind_;
    }

    // What the reason says of the library, beside its name.
    std::string howBroken(const char* firstFunction) const {
        return kind_ == "unloadable" ? std::string("which cannot be loaded")
                                     : std::string("lacks ") + firstFunction;
    }

    std::string kind_;
};

TEST_F(BrokenLibraries, TcpPrintingNeedsNeither) {
    loopback::Listener printer;
    ASSERT_TRUE(printer.ok());
    InitNetSev();
    const int handle = ConnectNetPortByIp(printer.address(), printer.port(), 5000);
    ASSERT_GE(handle, 0) << lastError().message;
    loopback::Socket accepted = printer.accept(5000);
    ASSERT_NE(accepted, loopback::noSocket);
    // The printer reads the job and hangs up, as the driver's close waits
    // for it to.
    auto received = std::async(std::launch::async, [&] {
        std::string job = loopback::recvUntilClosed(accepted, 5000);
        loopback::close(accepted);
        return job;
    });
    const std::string job = jobData(100000, 3);
    EXPECT_EQ(WriteToNetPort(handle, job.data(), static_cast<int>(job.size())),
              static_cast<int>(job.size()));
    CloseNetPor(handle);
    EXPECT_SAME_BYTES(job, received.get());
    CloseNetServ();
}

TEST_F(BrokenLibraries, UsbOpensFailNamingLibudev) {
    // The first function the driver resolves, in name order.
    const std::string how = howBroken("udev_device_get_devnode");
    // Twice: the first attempt's outcome stays, nothing is half loaded.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(OpenUsb(), -1);
        const LastError error = lastError();
        EXPECT_EQ(error.code, TL_ERROR_NOT_SUPPORTED);
        EXPECT_THAT(error.message, AllOf(HasSubstr("libudev.so.1"), HasSubstr(how)));
    }
    EXPECT_EQ(OpenUsbEx(0x04B8, 0x0E15, "J7GF012345", 0), -1);
    EXPECT_THAT(lastError().message, HasSubstr("libudev.so.1"));
}

#if defined(TILLORO_TEST_QUEUES) && TILLORO_TEST_QUEUES
TEST_F(BrokenLibraries, QueueOpensFailNamingLibcups) {
    EXPECT_EQ(OpenQueue("Receipts", 0), -1);
    const LastError error = lastError();
    EXPECT_EQ(error.code, TL_ERROR_NOT_SUPPORTED);
    EXPECT_THAT(error.message, AllOf(HasSubstr("Receipts"), HasSubstr("libcups.so.2"),
                                     HasSubstr(howBroken("cupsCancelJob2"))));
}
#endif

TEST_F(BrokenLibraries, TheListingStillWorksWithoutUsbAndQueues) {
    char list[65536] = {};
    const int length = ListDevices(list, sizeof list);
    ASSERT_GE(length, 0) << lastError().message;
    ASSERT_LT(length, static_cast<int>(sizeof list));
    std::istringstream lines(std::string(list, static_cast<std::size_t>(length)));
    for (std::string line; std::getline(lines, line);) {
        const std::string kind = line.substr(0, line.find('\t'));
        EXPECT_NE(kind, "usb") << line;
        EXPECT_NE(kind, "queue") << line;
    }
}

}  // namespace

// The reason for a USB device file that cannot be opened, on a real file:
// permission denied names the file's group and the udev rule, busy and
// unplugged say so.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "last_error.h"
#include "usb_node_device.h"

using namespace tilloro::driver;
using testing::HasSubstr;

namespace {

// Checks the error code and message that recordOpenFailure leaves behind for a given errno. No
// open has to fail for this: reason() passes the errno in, while the fixture supplies a real file
// in its own temporary directory, whose group the permission tests change before asking.
class DeviceFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char dir[] = "/tmp/tlx-usb-reason-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/lp0";
        const int fd = creat(path_.c_str(), 0660);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void TearDown() override {
        // The file goes first, since rmdir removes only an empty directory.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    std::string reason(int error) {
        // Drops what an earlier call left, so the message returned can only come from this one.
        clearLastError();
        usb::recordOpenFailure("USB printer 1234:5678", path_.c_str(), error);
        return lastErrorMessage();
    }

    std::string dir_;
    std::string path_;
};

TEST_F(DeviceFile, PermissionDeniedNamesTheGroupAndTheUdevRule) {
    const group* lp = getgrnam("lp");
    // Giving a file to a group needs root or membership of that group, so an ordinary account may
    // skip here.
    if (!lp || chown(path_.c_str(), geteuid(), lp->gr_gid) != 0) {
        GTEST_SKIP() << "no group lp, or the file cannot be given to it";
    }
    const std::string message = reason(EACCES);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_PERMISSION_DENIED);
    EXPECT_THAT(message, HasSubstr("permission denied opening " + path_ + " (USB printer 1234:5678)"));
    EXPECT_THAT(message, HasSubstr("to be in group lp"));
    EXPECT_THAT(message, HasSubstr("udev rule (70-tilloroex.rules)"));
}

// A root-owned group is no advice: only the rule is named.
TEST_F(DeviceFile, PermissionDeniedOnARootGroupNamesOnlyTheUdevRule) {
    if (chown(path_.c_str(), geteuid(), 0) != 0) GTEST_SKIP() << "cannot give the file to root";
    const std::string message = reason(EACCES);
    EXPECT_EQ(lastErrorCode(), TL_ERROR_PERMISSION_DENIED);
    EXPECT_THAT(message, testing::Not(HasSubstr("group")));
    EXPECT_THAT(message, HasSubstr("udev rule"));
}

TEST_F(DeviceFile, BusyAndUnpluggedSaySo) {
    // lastErrorCode() reflects the latest reason() call, so each code check must directly follow
    // its message check.
    EXPECT_THAT(reason(EBUSY), HasSubstr("is in use by another program"));
    EXPECT_EQ(lastErrorCode(), TL_ERROR_BUSY);
    EXPECT_THAT(reason(ENODEV), HasSubstr("USB printer 1234:5678 was unplugged"));
    EXPECT_EQ(lastErrorCode(), TL_ERROR_DISCONNECTED);
}

}  // namespace

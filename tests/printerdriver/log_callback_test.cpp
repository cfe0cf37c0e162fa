// The log callback: TilloroEx's lines and our driver's reach the program's
// callback, at the levels it asked for, without TILLORO_DEBUG, and stop
// when it is taken away. Against a printer on loopback and a refused port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "loopback.h"
#include "test_support.h"

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

struct Line {
    int level;
    std::string text;
};

// What the callback was given, with the user pointer it came with.
struct Recorder {
    std::mutex mutex;
    std::vector<Line> lines;
    bool wrongUser = false;

    static void TILLORO_CALL record(int level, const char* line, void* user) {
        auto* self = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (!line) self->wrongUser = true;
        self->lines.push_back({level, line ? line : ""});
    }
    std::vector<Line> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Line> copy;
        copy.swap(lines);
        return copy;
    }
};

auto lineOf(int level, const std::string& start, const std::string& part) {
    return AllOf(Field(&Line::level, level), Field(&Line::text, StartsWith(start)),
                 Field(&Line::text, HasSubstr(part)));
}

// Prints a few bytes to a printer on loopback and tries a port where
// nothing listens.
void printAndFail(loopback::Listener& printer) {
    StreamHandle stream = TlOpenNet3(printer.address(), printer.port(), 2000);
    ASSERT_NE(stream, nullptr) << TlLastErrorMessage();
    loopback::Socket peer = printer.accept(2000);
    ASSERT_NE(peer, loopback::noSocket);
    EXPECT_EQ(TlWrite(stream, "\x1b@Hi\n", 5), 5);
    loopback::close(peer);  // the close then need not wait for the printer
    TlClose(stream);
    EXPECT_EQ(TlOpenNet3("127.0.0.1", loopback::unusedPort(), 2000), nullptr);
}

class LogCallback : public ::testing::Test {
protected:
    void SetUp() override {
        loopback::startSockets();
        ASSERT_TRUE(printer_.ok());
    }
    void TearDown() override { TlSetLogCallback(nullptr, 0, nullptr); }
    loopback::Listener printer_;
    Recorder recorder_;
};

TEST_F(LogCallback, EveryStepOfBothLibrariesAtInfoLevel) {
    // Set before the driver is bound: binding hands the driver our sink.
    TlSetLogCallback(&Recorder::record, TL_LOG_INFO, &recorder_);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE);
    ASSERT_EQ(TlApiInitA(driverFile()), 1);
    printAndFail(printer_);

    const std::vector<Line> lines = recorder_.taken();
    EXPECT_FALSE(recorder_.wrongUser);
    EXPECT_THAT(lines, Contains(lineOf(TL_LOG_INFO, "tilloro: ", "bound printer driver")));
    EXPECT_THAT(lines, Contains(lineOf(TL_LOG_INFO, "tilloro driver: ", "opened network printer")));
    EXPECT_THAT(lines, Contains(lineOf(TL_LOG_INFO, "tilloro: ", "opened network printer")));
    EXPECT_THAT(lines, Contains(lineOf(TL_LOG_INFO, "tilloro: ", "closed")));
    EXPECT_THAT(lines, Contains(lineOf(TL_LOG_ERROR, "tilloro driver: ", "open network printer")));
    EXPECT_THAT(lines, Contains(lineOf(TL_LOG_ERROR, "tilloro: ", "open network printer")));
    // One line each, without its line end.
    EXPECT_THAT(lines, Each(Field(&Line::text, Not(HasSubstr("\n")))));
}

TEST_F(LogCallback, ErrorLevelGetsOnlyFailuresAndNullStopsTheLines) {
    ASSERT_EQ(TlApiInitA(driverFile()), 1);
    // Set after binding: the driver gets the sink at once.
    TlSetLogCallback(&Recorder::record, TL_LOG_ERROR, &recorder_);
    printAndFail(printer_);
    const std::vector<Line> lines = recorder_.taken();
    EXPECT_THAT(lines, Contains(lineOf(TL_LOG_ERROR, "tilloro driver: ", "open network printer")));
    EXPECT_THAT(lines, Contains(lineOf(TL_LOG_ERROR, "tilloro: ", "open network printer")));
    EXPECT_THAT(lines, Each(Field(&Line::level, TL_LOG_ERROR)));

    TlSetLogCallback(nullptr, TL_LOG_INFO, &recorder_);
    printAndFail(printer_);
    EXPECT_TRUE(recorder_.taken().empty());
}

}  // namespace

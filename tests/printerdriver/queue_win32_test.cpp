// Print queues on Windows through the spooler, under Wine: each test adds a
// queue of its own whose port is a file name, so the spooler writes every
// job into that file, and removes it afterwards. Wine's spooler needs a
// printer driver for a queue; its PostScript driver is registered first
// (the datatype RAW passes the bytes through it unchanged).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <winspool.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

constexpr wchar_t kDriverName[] = L"Wine PostScript Driver";
constexpr int kJobArrivalMs = 10000;

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The smallest PPD file Wine's PostScript driver takes as its data file.
constexpr char kPpd[] =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"TLQUEUE.PPD\"\n"
    "*Manufacturer: \"TilloroEx\"\n*Product: \"(Queue test)\"\n*ModelName: \"Queue test\"\n"
    "*ShortNickName: \"Queue test\"\n*NickName: \"Queue test\"\n*PSVersion: \"(3010.000) 0\"\n";

bool addPrinterDriver(std::string& why) {
    wchar_t dir[MAX_PATH] = {};
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir,
                                    &needed)) {
        why = "no printer driver directory: " + std::to_string(GetLastError());
        return false;
    }
    // Written under a name of this process, then moved into place, since
    // the tests run side by side.
    const std::wstring ppd = std::wstring(dir) + L"\\tlqueue.ppd";
    const std::wstring mine = ppd + L"." + std::to_wstring(GetCurrentProcessId());
    std::ofstream(mine.c_str(), std::ios::binary) << kPpd;
    MoveFileExW(mine.c_str(), ppd.c_str(), MOVEFILE_REPLACE_EXISTING);
    DRIVER_INFO_3W info = {};
    info.cVersion = 3;
    info.pName = const_cast<wchar_t*>(kDriverName);
    info.pEnvironment = nullptr;  // this process's own: "Windows NT x86" or "Windows x64"
    info.pDriverPath = const_cast<wchar_t*>(L"wineps.drv");
    info.pDataFile = const_cast<wchar_t*>(ppd.c_str());
    info.pConfigFile = const_cast<wchar_t*>(L"wineps.drv");
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info)) &&
        GetLastError() != ERROR_PRINTER_DRIVER_ALREADY_INSTALLED) {
        why = "AddPrinterDriverW failed: " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

void deletePrinter(const std::wstring& name) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults = {};
    defaults.DesiredAccess = PRINTER_ALL_ACCESS;
    if (!OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &printer, &defaults)) return;
    DeletePrinter(printer);
    ClosePrinter(printer);
}

std::string readFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class SpoolerQueue : public BoundToDriver {
protected:
    void SetUp() override {
        const std::wstring pid = std::to_wstring(GetCurrentProcessId());
        name_ = L"TlQueue" + pid;
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        output_ = std::wstring(temp) + L"tl-queue-" + pid + L".bin";
        DeleteFileW(output_.c_str());
        std::string why;
        ASSERT_TRUE(addPrinterDriver(why)) << why;
        ASSERT_NO_FATAL_FAILURE(addQueue(name_, output_));
        BoundToDriver::SetUp();
    }

    void TearDown() override {
        for (const std::wstring& name : added_) deletePrinter(name);
        DeleteFileW(output_.c_str());
    }

    // A queue whose spooler port is the file name port.
    void addQueue(const std::wstring& name, const std::wstring& port) {
        PRINTER_INFO_2W info = {};
        info.pPrinterName = const_cast<wchar_t*>(name.c_str());
        info.pPortName = const_cast<wchar_t*>(port.c_str());
        info.pDriverName = const_cast<wchar_t*>(kDriverName);
        info.pPrintProcessor = const_cast<wchar_t*>(L"WinPrint");
        info.pDatatype = const_cast<wchar_t*>(L"RAW");
        info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
        HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
        ASSERT_NE(printer, nullptr) << "AddPrinterW failed: " << GetLastError();
        ClosePrinter(printer);
        added_.push_back(name);
    }

    // What the spooler wrote to the queue's port, once it has size bytes.
    std::string output(size_t size) const {
        const auto start = std::chrono::steady_clock::now();
        std::string bytes = readFile(output_);
        while (bytes.size() < size &&
               std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kJobArrivalMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            bytes = readFile(output_);
        }
        return bytes;
    }

    std::wstring name_;
    std::wstring output_;
    std::vector<std::wstring> added_;
};

TEST_F(SpoolerQueue, ARawJobArrivesByteForByte) {
    const std::string job = std::string("\x1b@\0\x1b" "d\x03", 6) + jobData(300000, 3);
    StreamHandle queue = TlOpenQueueA(narrow(name_).c_str());
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    for (size_t at = 0; at < job.size(); at += 65536) {
        const int n = static_cast<int>(std::min<size_t>(65536, job.size() - at));
        ASSERT_EQ(TlWrite(queue, job.data() + at, n), n) << TlLastErrorMessage();
    }
    TlClose(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();
    EXPECT_SAME_BYTES(job, output(job.size()));
}

TEST_F(SpoolerQueue, AnAddressOpensItAndItCannotBeRead) {
    StreamHandle queue = TlOpenUriW((L"queue:" + name_).c_str());
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    char buffer[8];
    EXPECT_EQ(TlRead(queue, buffer, sizeof buffer), -1);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_SUPPORTED);
    ASSERT_EQ(TlWrite(queue, "\x1d" "V\0", 3), 3);
    TlClose(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();
    EXPECT_EQ(output(3), std::string("\x1d" "V\0", 3));
}

TEST_F(SpoolerQueue, AMissingQueueFailsWithItsName) {
    EXPECT_EQ(TlOpenQueueA("NoSuchTlQueue"), nullptr);
    EXPECT_EQ(TlLastError(), TL_ERROR_NOT_FOUND) << TlLastErrorMessage();
    EXPECT_THAT(TlLastErrorMessage(), HasSubstr("print queue NoSuchTlQueue"));
}

// The spooler writes the job out when it ends; a port it cannot write to
// fails the job, and TlClose says so.
TEST_F(SpoolerQueue, AJobTheSpoolerCannotWriteOutFailsAtClose) {
    const std::wstring broken = name_ + L"Broken";
    ASSERT_NO_FATAL_FAILURE(addQueue(broken, L"C:\\no-such-tl-dir\\out.bin"));
    StreamHandle queue = TlOpenQueueA(narrow(broken).c_str());
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(TlWrite(queue, "lost", 4), 4);
    TlClose(queue);
    EXPECT_NE(TlLastError(), TL_ERROR_NONE);
    EXPECT_THAT(TlLastErrorMessage(),
                AllOf(HasSubstr("print queue " + narrow(broken)), HasSubstr("did not take the job")));
}

// An abandoned job is deleted from the queue and the queue takes the next
// one. (Wine's spooler writes a file port's bytes as they come, so what
// the abandoned job wrote is in the file already; Windows spools the job
// and deletes it, unless the printer is set to print directly.)
TEST_F(SpoolerQueue, AnAbandonedJobIsDeletedAndTheNextOneGoes) {
    StreamHandle queue = TlOpenQueueA(narrow(name_).c_str());
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(TlWrite(queue, "half a receipt\n", 15), 15);
    TlAbandon(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();
    queue = TlOpenQueueA(narrow(name_).c_str());
    ASSERT_NE(queue, nullptr) << TlLastErrorMessage();
    ASSERT_EQ(TlWrite(queue, "whole\n", 6), 6);
    TlClose(queue);
    EXPECT_EQ(TlLastError(), TL_ERROR_NONE) << TlLastErrorMessage();
    EXPECT_EQ(output(6).substr(0, 6), "whole\n");
}

TEST_F(SpoolerQueue, TheListShowsTheQueueWithItsPort) {
    TlPrinterList* list = TlListPrinters();
    ASSERT_NE(list, nullptr);
    bool found = false;
    for (int i = 0; i < TlPrinterCount(list); ++i) {
        if (TlPrinterField(list, i, TL_FIELD_QUEUE) != narrow(name_)) continue;
        found = true;
        EXPECT_STREQ(TlPrinterField(list, i, TL_FIELD_KIND), "queue");
        EXPECT_EQ(TlPrinterField(list, i, TL_FIELD_ADDRESS), "queue:" + narrow(name_));
        EXPECT_EQ(TlPrinterField(list, i, TL_FIELD_PORT), narrow(output_));
    }
    TlFreePrinterList(list);
    EXPECT_TRUE(found);
}

}  // namespace

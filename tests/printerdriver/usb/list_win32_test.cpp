// Our driver's device list on Windows (under Wine in the test runs): the
// COM ports registered under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM and the
// LPT DOS device names, each made for the test and removed after it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "TilloroDriverOptional.h"

namespace {

const wchar_t kSerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
const wchar_t kValueName[] = L"\\Device\\TilloroListTest";

class DeviceList : public testing::Test {
protected:
    void SetUp() override {
        driver_ = LoadLibraryA(TILLORO_DRIVER_FILE);
        ASSERT_NE(driver_, nullptr);
        list_ = reinterpret_cast<TilloroDriver_ListDevices_fn>(
            reinterpret_cast<void*>(GetProcAddress(driver_, "ListDevices")));
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override {
        if (lptDefined_) {
            DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                             L"LPT7", L"\\Device\\Null");
        }
        if (comKey_) {
            RegDeleteValueW(comKey_, kValueName);
            RegCloseKey(comKey_);
        }
        if (driver_) FreeLibrary(driver_);
    }

    // Asks for the size, then for the list. Tests running beside this one
    // add and remove queues and ports, so the list may change in between:
    // then it is asked for again, as any caller would.
    std::string list() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int length = list_(nullptr, 0);
            if (length < 0) return "failed";
            std::string text(static_cast<size_t>(length) + 1, '\0');
            if (list_(&text[0], length + 1) != length) continue;
            text.resize(static_cast<size_t>(length));
            return text;
        }
        return "changed every time";
    }

    HMODULE driver_ = nullptr;
    TilloroDriver_ListDevices_fn list_ = nullptr;
    bool lptDefined_ = false;
    HKEY comKey_ = nullptr;
};

TEST_F(DeviceList, ShowsRegisteredComPortsAndLptDevices) {
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &comKey_, nullptr),
              ERROR_SUCCESS);
    const wchar_t port[] = L"COM42";
    ASSERT_EQ(RegSetValueExW(comKey_, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                             sizeof port),
              ERROR_SUCCESS);
    lptDefined_ = DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"LPT7", L"\\Device\\Null") != 0;
    ASSERT_TRUE(lptDefined_);

    const std::string text = list();
    EXPECT_NE(text.find("serial\tserial:COM42?baud=9600\t\t\t\t\t\tCOM42\t\t\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("lpt\tlpt:LPT7\t\t\t\t\t\tLPT7\t\t\n"), std::string::npos) << text;
    EXPECT_LT(text.find("serial\t"), text.find("lpt\t"));  // ports first, then parallel devices
}

}  // namespace

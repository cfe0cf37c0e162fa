// The serial and parallel ports of the device list on Windows: the COM
// ports the system's serial drivers registered
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) and the LPT ports among the DOS
// device names.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_list.h"
#include "text_win32.h"

namespace tilloro::driver {
namespace {

// "COM10" after "COM9": by length, then by text.
void sortPortNames(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    // unique drops only neighbouring duplicates, so it relies on the sort above.
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Needs the prefix and at least one digit, then nothing but digits: with "LPT", "LPT1" passes
// while "LPT" and "LPT1X" do not. The comparison is case-sensitive.
bool isPortName(const std::string& name, const char* prefix) {
    const size_t n = std::char_traits<char>::length(prefix);
    if (name.size() <= n || name.compare(0, n, prefix) != 0) return false;
    return name.find_first_not_of("0123456789", n) == std::string::npos;
}

std::vector<std::string> comPorts() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return names;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD nameLength = 256;
        wchar_t data[256] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);  // room for a terminator
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        size_t length = dataSize / sizeof(wchar_t);
        while (length > 0 && data[length - 1] == L'\0') --length;
        const std::string name = win32::utf8FromWide(data, length);
        if (!name.empty()) names.push_back(name);
    }
    RegCloseKey(key);
    sortPortNames(names);
    return names;
}

// The DOS device names "LPTn": QueryDosDevice with no name lists them all,
// each NUL-terminated, in a buffer that must be grown until they fit.
std::vector<std::string> lptPorts() {
    std::vector<std::string> names;
    std::vector<wchar_t> buffer(16384);
    DWORD length = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        length = QueryDosDeviceW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length != 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        buffer.resize(buffer.size() * 4);
    }
    for (size_t i = 0; i < length && buffer[i] != L'\0';) {
        const wchar_t* start = &buffer[i];
        size_t n = 0;
        while (i + n < length && buffer[i + n] != L'\0') ++n;
        std::string name = win32::utf8FromWide(start, n);
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        if (isPortName(name, "LPT")) names.push_back(name);
        i += n + 1;
    }
    sortPortNames(names);
    return names;
}

}  // namespace

std::vector<DeviceEntry> listSerialPorts() {
    std::vector<DeviceEntry> ports;
    for (const std::string& name : comPorts()) {
        DeviceEntry e;
        e.kind = "serial";
        e.address = serialAddress(name);
        e.path = name;
        ports.push_back(std::move(e));
    }
    return ports;
}

std::vector<DeviceEntry> listParallelPorts() {
    std::vector<DeviceEntry> ports;
    for (const std::string& name : lptPorts()) {
        DeviceEntry e;
        e.kind = "lpt";
        e.address = parallelAddress(name);
        e.path = name;
        ports.push_back(std::move(e));
    }
    return ports;
}

}  // namespace tilloro::driver

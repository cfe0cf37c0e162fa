// Port names on Windows.
//
// "COM10" and "LPT1" must be opened as "\\.\COM10" and "\\.\LPT1"; every
// other name is used as it is given. And since not every port driver
// refuses a second open (Wine's, some virtual COM ports), this process
// also keeps the names of the ports it has open: a PortClaim on a name
// that is claimed already fails.
#pragma once

#include <windows.h>

#include <mutex>
#include <set>
#include <string>

namespace tilloro::driver {

template <class Char>
bool isNumberedDevice(const std::basic_string<Char>& name, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= name.size()) return false;
        auto c = static_cast<unsigned long>(name[i]);
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != static_cast<unsigned long>(prefix[i])) return false;
    }
    if (i == name.size()) return false;
    for (; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// name with the device prefix \\.\ if it is "<prefix><digits>".
template <class Char>
std::basic_string<Char> deviceName(const Char* name, const char* prefix) {
    std::basic_string<Char> given(name);
    if (!isNumberedDevice(given, prefix)) return given;
    const Char devicePrefix[] = {'\\', '\\', '.', '\\', 0};
    return devicePrefix + given;
}

// A serial port's name as CreateFile takes it: every plain port name the
// system lists, "COM10" as well as a virtual port's "CNCA0" (only "COM1" to
// "COM9" are also DOS names), as "\\.\NAME"; a path (with a backslash, '/' or
// ':') as it is given.
inline std::string portDeviceName(const char* name) {
    const std::string given(name);
    if (given.empty() || given.find_first_of("\\/:") != std::string::npos) return given;
    return "\\\\.\\" + given;
}

// A claim on a port name for as long as the object lives (see above).
class PortClaim {
public:
    explicit PortClaim(const std::wstring& deviceName) : key_(upper(deviceName)) {
        std::lock_guard<std::mutex> lock(mutex());
        held_ = claimed().insert(key_).second;
    }
    explicit PortClaim(const std::string& deviceName) : PortClaim(widen(deviceName)) {}
    ~PortClaim() {
        if (!held_) return;
        std::lock_guard<std::mutex> lock(mutex());
        claimed().erase(key_);
    }
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // False if this process has the port open already.
    bool held() const { return held_; }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::set<std::wstring>& claimed() {
        static std::set<std::wstring> names;
        return names;
    }
    static std::wstring upper(std::wstring s) {
        if (!s.empty()) CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
        return s;
    }
    static std::wstring widen(const std::string& s) {
        int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
        if (n <= 0) return L"?" + std::wstring(s.begin(), s.end());
        std::wstring w(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
        w.resize(static_cast<size_t>(n - 1));
        return w;
    }

    std::wstring key_;
    bool held_ = false;
};

}  // namespace tilloro::driver

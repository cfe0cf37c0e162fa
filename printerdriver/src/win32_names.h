// Device names on Windows: "COM10" and "LPT1" must be opened as
// "\\.\COM10" and "\\.\LPT1"; every other name is used as it is given.
#pragma once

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

}  // namespace tilloro::driver

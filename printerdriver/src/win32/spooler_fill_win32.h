// spooler::fillGrowing() (spooler_rules.h) over a Windows call that fills a
// buffer and names the size it needs, call(buffer, size, &needed) -> BOOL
// (EnumPrintersW, GetPrinterW, GetPrinterDriverW): the buffer grows while
// the call says it is too small, since what it lists can grow between two
// calls. False with GetLastError() set when it failed.
#pragma once

#include <windows.h>

#include <vector>

#include "spooler_rules.h"

namespace tilloro::driver::spooler {

template <typename Call>
bool spoolerFill(std::vector<unsigned char>& buffer, Call call) {
    const int error = fillGrowing(buffer, [&](unsigned char* data, unsigned long size,
                                                       unsigned long* needed) {
        DWORD n = 0;
        if (call(data, static_cast<DWORD>(size), &n)) return 0;
        *needed = n;
        return static_cast<int>(GetLastError());
    });
    SetLastError(static_cast<DWORD>(error));
    return error == 0;
}

}  // namespace tilloro::driver::spooler

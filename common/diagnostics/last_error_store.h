// The calling thread's last failure: a code (TilloroApi.h's TL_ERROR_...,
// 0 for none) and a one-line UTF-8 reason. TilloroEx and our driver library
// each keep their own store, one thread_local instance in each library:
//
//     thread_local diagnostics::LastErrorStore<1024> current;
//
// Plain data only: a thread_local with a destructor is run at thread exit
// by the C++ runtime, which in a Windows DLL is not safe with every
// runtime. Messages are kept as one line of valid UTF-8; longer ones are
// cut at the end, at a character boundary. (The default TLS model: a
// library loaded with dlopen may find no static TLS space left for the
// initial-exec one.)
#pragma once

#include <cstddef>
#include <string>

#include "utf8.h"

namespace tilloro::diagnostics {

template <std::size_t MessageBytes>
struct LastErrorStore {
    static constexpr int kNone = 0;  // TL_ERROR_NONE

    int code = kNone;
    bool generic = true;    // no message stored: describe the code instead
    bool recorded = false;  // anything to clear: the clear after every success only reads this
    char message[MessageBytes] = {};

    void clear() noexcept {
        if (!recorded) return;
        code = kNone;
        generic = true;
        message[0] = '\0';
        recorded = false;
    }

    // Never throws: a message too long for the store is cut.
    void set(int newCode, const std::string& text) noexcept {
        recorded = true;
        code = newCode;
        generic = text.empty();
        copyOneLine(text.data(), text.size(), message, sizeof message);
    }
};

}  // namespace tilloro::diagnostics

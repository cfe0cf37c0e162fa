// Any flat function of the one export list (src/api/flat_exports.h), called
// with arguments the fuzz input makes from each parameter's type and name.
// A function added to the list is fuzzed without a change here; one with a
// parameter type this file does not know fails to compile until it is
// taught (flat_calls.cpp, "One argument").
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "TilloroApi.h"

namespace flatfuzz {

// Numbered as the contract driver's transports (contract_driver.h).
enum class Kind { Network = 1, Usb, Parallel, Serial };

struct Open {
    StreamHandle stream;
    Kind kind;
    int handles;  // the driver handles the stream holds
};

// What the calls made and have not released yet.
struct Made {
    std::vector<Open> streams;
    std::vector<TlPrinterList*> lists;
    std::vector<TlHotplug*> monitors;
};

// Aborts, which the fuzzer reports as a finding.
[[noreturn]] void broken(const char* promise);
void check(bool holds, const char* promise);

// Calls one function of the list, chosen by the input, and keeps what it
// made in made. Checks the promises every flat function keeps: no
// exception escapes, returned text is a whole string, an open that fails
// leaves no driver handle behind and one that succeeds holds the handles
// of one transport.
void callAnyFlatFunction(FuzzedDataProvider& in, Made& made);

// Closes, frees and stops everything in made, and removes the log callback.
void releaseAll(Made& made);

}  // namespace flatfuzz

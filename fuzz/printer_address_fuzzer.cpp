// The printer address parser on any text: it never reads out of bounds or
// crashes, and every address it accepts formats to text that it reads back
// as the same address.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "address_compare.h"
#include "printer_address.h"

using tilloro::address::PrinterAddress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    PrinterAddress parsed;
    std::string error;
    if (!tilloro::address::parse(text, parsed, error)) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const std::string formatted = tilloro::address::format(parsed);
    PrinterAddress again;
    if (!tilloro::address::parse(formatted, again, error) || !fuzzing::sameAddress(parsed, again)) {
        std::fprintf(stderr, "\"%s\" formats as \"%s\", which reads back differently: %s\n",
                     text.c_str(), formatted.c_str(), error.c_str());
        std::abort();
    }
    return 0;
}

// The printer address parser on any text: it never reads out of bounds or
// crashes, and every address it accepts formats to text that it reads back
// as the same address.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "printer_address.h"

using tilloro::address::PrinterAddress;

namespace {

bool same(const PrinterAddress& a, const PrinterAddress& b) {
    return a.kind == b.kind && a.host == b.host && a.port == b.port && a.device == b.device &&
           a.baudRate == b.baudRate && a.dataBits == b.dataBits && a.parity == b.parity &&
           a.stopBits == b.stopBits && a.flowControl == b.flowControl &&
           a.vendorId == b.vendorId && a.productId == b.productId &&
           a.serialNumber == b.serialNumber && a.timeoutMs == b.timeoutMs;
}

}  // namespace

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
    if (!tilloro::address::parse(formatted, again, error) || !same(parsed, again)) {
        std::fprintf(stderr, "\"%s\" formats as \"%s\", which reads back differently: %s\n",
                     text.c_str(), formatted.c_str(), error.c_str());
        std::abort();
    }
    return 0;
}

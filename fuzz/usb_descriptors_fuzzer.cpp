// The USB descriptor parser on any bytes: it never reads outside the block,
// and what it returns could have come from the block. The first two bytes
// are configuration values to look for (besides 0, "unconfigured"); the
// rest is the block as sysfs would publish it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "usb_descriptors.h"

using namespace tilloro::driver::usb;

namespace {

constexpr size_t kValueBytes = 2;
constexpr size_t kInterfaceSize = 9;
constexpr size_t kEndpointSize = 7;
constexpr uint8_t kDirectionIn = 0x80;

void check(bool holds) {
    if (!holds) std::abort();
}

void checkChoice(const std::vector<InterfaceSetting>& settings) {
    const auto chosen = choosePrinterInterface(settings);
    if (!chosen) return;
    check(chosen->outEndpoint != 0 && !(chosen->outEndpoint & kDirectionIn));
    check(chosen->inEndpoint == 0 || (chosen->inEndpoint & kDirectionIn));
    bool found = false;
    for (const InterfaceSetting& s : settings) {
        found = found || (s.interfaceClass == kPrinterClass && s.number == chosen->number &&
                          s.alternate == chosen->alternate && s.protocol == chosen->protocol);
    }
    check(found);  // the choice is one of the settings parsed
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kValueBytes) return 0;
    // The block runs to the end of the fuzzer's buffer, so a read past it is
    // caught by the address sanitizer.
    const uint8_t* block = data + kValueBytes;
    const size_t blockSize = size - kValueBytes;
    for (int active : {0, static_cast<int>(data[0]), static_cast<int>(data[1])}) {
        const auto settings = parseInterfaces(block, blockSize, active);
        // Every setting and endpoint was a descriptor of its full size.
        size_t bytes = 0;
        for (const InterfaceSetting& s : settings) {
            bytes += kInterfaceSize + kEndpointSize * s.endpoints.size();
        }
        check(bytes <= blockSize);
        checkChoice(settings);
    }
    return 0;
}

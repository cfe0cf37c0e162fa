// Receipt documents: any bytes as a ReceiptLine document, on a profile the
// first byte picks, with template data the document's first "\x00" splits
// off (a JSON object, or bytes that are none). A document either composes
// or is refused with a reason that names its line; a refused one adds
// nothing to the receipt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "TilloroReceipt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kProfiles[] = {"80mm", "58mm", "impact40", "80mm"};
    TilloroReceipt r(TilloroReceiptProfile::builtin(kProfiles[data[0] & 3]));
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = input.find('\0');
    const std::string before = r.bytes();
    try {
        if (split == std::string::npos) r.markup(input);
        else r.markup(input.substr(0, split), input.substr(split + 1));
    } catch (const TilloroReceiptError& e) {
        const std::string why = e.what();
        if (r.bytes() != before) std::abort();  // a refused document added bytes
        if (why.rfind("line ", 0) != 0 && why.rfind("the data is no JSON", 0) != 0) std::abort();
    }
    return 0;
}

/*
 * Turns device strings into output that a terminal or a JSON parser can take, replacing what is
 * not valid UTF-8 instead of failing on it.
 */
#include "output_text.h"

#include <cstdint>
#include <cstring>

#include "utf8.h"

namespace tilloro::command {

std::string printable(const char* text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    for (size_t left = std::strlen(reinterpret_cast<const char*>(p)); left > 0;) {
        std::uint32_t code = 0;
        const size_t length = utf8detail::decodeUtf8(p, left, code);
        if (length == 0) out += "\xEF\xBF\xBD";
        else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) out += ' ';
        else out.append(reinterpret_cast<const char*>(p), length);
        // An undecodable byte is skipped singly, so the loop always advances and decoding resumes
        // at the next byte.
        p += length ? length : 1;
        left -= length ? length : 1;
    }
    return out;
}

std::string jsonText(const Json& value) {
    // The default error handler would throw on invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tilloro::command

// Text the commands print from what devices and printers say.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tilloro::command {

using Json = nlohmann::ordered_json;

// Device strings (serial numbers, makers, paths) are the device's own:
// shown on a terminal they must not carry escape sequences or line breaks,
// nor bytes that are no text. Control characters (C0, DEL, C1) become
// spaces, bytes that are not UTF-8 become U+FFFD.
std::string printable(const char* text);

// JSON text for value on one line: whatever bytes a device string holds,
// the output is valid JSON (bytes that are not UTF-8 become U+FFFD).
std::string jsonText(const Json& value);

}  // namespace tilloro::command

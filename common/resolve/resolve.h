// Host name resolution (getaddrinfo). Blocks for as long as
// the system's resolver takes; callers that must bound it run it on a
// thread of its own (resolve_within.h).
#pragma once

#include <string>
#include <vector>

namespace tilloro::platform {

struct Resolved {
    std::vector<std::string> addresses;  // numeric, IPv4 and IPv6, in the system's order
    bool notFound = false;               // the name does not exist
    std::string error;                   // why, when addresses is empty
};

Resolved resolveHost(const std::string& host);

}  // namespace tilloro::platform

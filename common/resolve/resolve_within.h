// Host name resolution bounded in time: the system resolver runs on a
// thread of its own, and a caller whose time runs out returns without it
// (the thread finishes on its own and frees what it used).
#pragma once

#include <string>

#include "resolve.h"

namespace tilloro::address {

// timedOut is set when the resolver had not answered within timeoutMs.
platform::Resolved resolveWithin(const std::string& host, int timeoutMs, bool& timedOut);

}  // namespace tilloro::address

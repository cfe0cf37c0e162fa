/*
 * Runs a queue open through openStream, so every exception ends as null.
 */
#include "flat_support.h"

namespace tilloro::flat {

StreamHandle openQueue(const std::string& name, int timeoutMs) noexcept {
    return openStream<TilloroQueue>([&](TilloroQueue& s) { s.open(name.c_str(), timeoutMs); });
}

}  // namespace tilloro::flat

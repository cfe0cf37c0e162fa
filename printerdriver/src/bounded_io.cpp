/*
 * Sleeps the calling thread for at least 5 ms between two tries.
 */
#include "bounded_io.h"

#include <chrono>
#include <thread>

namespace tilloro::driver::io {

namespace {
constexpr std::chrono::milliseconds kNotReadyPause{5};
}

void pauseBriefly() { std::this_thread::sleep_for(kNotReadyPause); }

}  // namespace tilloro::driver::io

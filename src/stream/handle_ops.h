// The handle pattern the single-handle transports (serial, parallel,
// network) share: store what the driver's open returns, close only an open
// handle, pass reads and writes straight to the driver; each step goes
// through the connection (connection/connection.h), which records its
// outcome for the calling thread.
#pragma once

#include <type_traits>

#include "../connection/connection.h"
#include "../connection/replies.h"
#include "../driver/driver_table.h"

namespace tilloro {

// Stores the result of an open made through entry (named entryName) in
// handle, as it comes, and records the outcome under the name what()
// gives.
template <class Entry, class Describe, class... Args>
void openHandle(const TilloroStream* stream, int& handle, int transport, Entry entry,
                const char* entryName, Describe what, Args... args) {
    diagnostics::Stopwatch watch;
    handle = callDriver(entry, -1, args...);
    connection::finishOpen(stream, {transport, entryName, entry != nullptr, handle}, watch, what);
}

// Closes an open handle through closeEntry and marks it -1; a handle that is
// not open (negative) is left as it is.
template <class CloseEntry>
void closeHandle(const TilloroStream* stream, int& handle, CloseEntry closeEntry, int transport) {
    if (handle < 0) return;
    diagnostics::Stopwatch watch;
    const std::string what = connection::beginClose(stream);
    callDriverIfPresent(closeEntry, handle);
    if (closeEntry) connection::finishClose(transport, handle, what, watch);
    handle = -1;
}

// One read or write call; 0 when the library lacks the entry. Both pass
// through the stream's response reader (connection/replies.h).
template <class IoEntry, class Buffer>
int transfer(const TilloroStream* stream, int transport, bool reading, IoEntry entry, int handle,
             Buffer buffer, int length) {
    auto call = [&] { return callDriver(entry, 0, handle, buffer, length); };
    int result;
    if constexpr (std::is_same_v<Buffer, char*>)
        result = connection::readThrough(stream, buffer, length, call);
    else
        result = connection::writeThrough(stream, buffer, length, call);
    return connection::finishTransfer(stream, transport, reading, entry != nullptr, buffer, length,
                                      result);
}

}  // namespace tilloro

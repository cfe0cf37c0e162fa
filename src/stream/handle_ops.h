// The handle pattern the single-handle transports (serial, parallel,
// network) share: store what the driver's open returns, close only an open
// handle, pass reads and writes straight to the driver.
#pragma once

#include "../driver/driver_table.h"

namespace tilloro {

// After the close entry of a handle of transport (TILLORO_DRIVER_TRANSPORT_...):
// asks the driver how the close went (its optional "CloseResult") and
// records that for the calling thread, as TlLastError shows it: cleared
// when the close confirmed that the printer took everything, the driver's
// reason when it could not. A driver that cannot say leaves it as it was.
void recordCloseResult(int transport, int handle) noexcept;

// Closes an open handle through closeEntry and marks it -1; a handle that is
// not open (negative) is left as it is.
template <class CloseEntry>
void closeHandle(int& handle, CloseEntry closeEntry, int transport) {
    if (handle < 0) return;
    callDriverIfPresent(closeEntry, handle);
    if (closeEntry) recordCloseResult(transport, handle);
    handle = -1;
}

// One read or write call; 0 when the library lacks the entry.
template <class IoEntry, class Buffer>
int transfer(IoEntry entry, int handle, Buffer buffer, int length) {
    return callDriver(entry, 0, handle, buffer, length);
}

}  // namespace tilloro

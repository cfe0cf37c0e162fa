// Inside the library: the driver handles of a stream, for the functions
// that add to the classes' own operations (printer addresses, status
// queries) without changing the exported classes.
#pragma once

#include "TilloroStreams.h"

namespace tilloro {

// Which transport a stream is, and the handle its reads and writes use.
struct StreamIo {
    int transport = 0;  // TILLORO_DRIVER_TRANSPORT_..., 0 for a foreign class
    int handle = -1;
};

StreamIo ioOf(TilloroStream& stream);

// Opens with the optional entries (TilloroDriverOptional.h). The stream
// must be closed; on failure it stays closed. Each returns whether the
// entry existed (false: nothing was called).
bool openSerialEx(TilloroCom& stream, const char* port, int baudRate, int dataBits, int parity,
                  int stopBits, int flowControl, int timeoutMs);
bool openParallelEx(TilloroLpt& stream, const char* port, int timeoutMs);
bool openUsbEx(TilloroUsb& stream, int vendorId, int productId, const char* serialNumber,
               int timeoutMs);

}  // namespace tilloro

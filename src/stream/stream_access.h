// Inside the library: the opens that the classes' own open() overloads
// cannot express (line settings, I/O timeouts, a USB serial number), made
// through the driver's optional entries (TilloroDriverOptional.h) for the
// printer addresses. StreamAccess is a friend of the stream classes.
#pragma once

#include <string>

#include "TilloroStreams.h"

namespace tilloro {

struct StreamAccess {
    // Each opens a closed stream with the optional entry and records the
    // outcome as the classes' opens do; without the entry nothing is
    // called and the open fails with TL_ERROR_MISSING_ENTRY. On failure
    // the stream stays closed.
    // TilloroNet::open, naming the printer what in reasons and logs (a
    // host name with the address it resolved to).
    static void openNetworkAs(TilloroNet& stream, const char* ip, unsigned short port,
                              int timeout, const std::string& what);
    static void openSerialEx(TilloroCom& stream, const char* port, int baudRate, int dataBits,
                             int parity, int stopBits, int flowControl, int timeoutMs);
    static void openParallelEx(TilloroLpt& stream, const char* port, int timeoutMs);
    static void openUsbEx(TilloroUsb& stream, int vendorId, int productId,
                          const char* serialNumber, int timeoutMs);
};

}  // namespace tilloro

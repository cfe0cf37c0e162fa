// Inside the library: the opens that the classes' own open() overloads
// cannot express (line settings, I/O timeouts, a USB serial number), made
// through the driver's optional entries (TilloroDriverOptional.h) for the
// printer addresses. StreamAccess is a friend of the stream classes.
#pragma once

#include <string>

#include "../connection/printer_names.h"
#include "TilloroStreams.h"
#include "handle_ops.h"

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
    // TilloroCom::open, naming the port what() in reasons and logs (a wide
    // name as it was given, not as converted for the driver).
    template <class Describe>
    static void openSerial(TilloroCom& stream, const char* port, int baudRate, int dataBits,
                           int parity, int stopBits, int flowControl, Describe what);
    static void openSerialEx(TilloroCom& stream, const char* port, int baudRate, int dataBits,
                             int parity, int stopBits, int flowControl, int timeoutMs);
    static void openParallelEx(TilloroLpt& stream, const char* port, int timeoutMs);
    static void openUsbEx(TilloroUsb& stream, int vendorId, int productId,
                          const char* serialNumber, int timeoutMs);
};

// With a driver that has the extended serial open, the four line settings
// (0: the default each) go through it when any is given; otherwise they
// are ignored and "OpenComA" opens the port.
template <class Describe>
void StreamAccess::openSerial(TilloroCom& stream, const char* port, int baudRate, int dataBits,
                              int parity, int stopBits, int flowControl, Describe what) {
    const auto extended = driverExtensions().OpenComEx;
    if ((dataBits | parity | stopBits | flowControl) != 0 && extended) {
        openHandle(&stream, stream.handle, TILLORO_DRIVER_TRANSPORT_SERIAL, extended, "OpenComEx",
                   what, port, baudRate, dataBits, parity, stopBits, flowControl, 0);
        if (stream.handle < 0) stream.handle = -1;
        return;
    }
    openHandle(&stream, stream.handle, TILLORO_DRIVER_TRANSPORT_SERIAL, driverTable().OpenComA,
               "OpenComA", what, port, baudRate);
}

}  // namespace tilloro

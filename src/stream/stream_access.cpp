/*
 * Reaches the driver handles that the stream classes keep protected. ioOf() pairs a stream's
 * transport with the handle its transfers use, and the three openers store the result of an
 * optional driver entry straight into the stream. Their true result says that the entry was
 * called, not that the port opened; the handle tells that.
 */
#include "stream_access.h"

#include "../driver/driver_table.h"

namespace tilloro {
namespace {

// Derived classes may name their bases' protected fields; a pointer to such
// a field reaches it in any object of the base class.
struct ComAccess : TilloroCom {
    // Naming the field through ComAccess passes the access check, yet the pointer's type is int
    // TilloroCom::*, so no ComAccess object is needed.
    static int& handleOf(TilloroCom& s) { return s.*(&ComAccess::handle); }
};
struct LptAccess : TilloroLpt {
    static int& handleOf(TilloroLpt& s) { return s.*(&LptAccess::handle); }
};
struct NetAccess : TilloroNet {
    static int& handleOf(TilloroNet& s) { return s.*(&NetAccess::handle); }
};
struct QueueAccess : TilloroQueue {
    static int& handleOf(TilloroQueue& s) { return s.*(&QueueAccess::handle); }
};
struct UsbAccess : TilloroUsb {
    static int& handleOf(TilloroUsb& s) { return s.*(&UsbAccess::handle); }
    static int& ioHandleOf(TilloroUsb& s) { return s.*(&UsbAccess::ioHandle); }
};

}  // namespace

StreamIo ioOf(TilloroStream& stream) {
    // The casts also match derived classes, so a subclass of TilloroNet counts as a network
    // stream.
    if (auto* s = dynamic_cast<TilloroNet*>(&stream))
        return {TILLORO_DRIVER_TRANSPORT_NETWORK, NetAccess::handleOf(*s)};
    if (auto* s = dynamic_cast<TilloroUsb*>(&stream))
        return {TILLORO_DRIVER_TRANSPORT_USB, UsbAccess::ioHandleOf(*s)};
    if (auto* s = dynamic_cast<TilloroLpt*>(&stream))
        return {TILLORO_DRIVER_TRANSPORT_PARALLEL, LptAccess::handleOf(*s)};
    if (auto* s = dynamic_cast<TilloroCom*>(&stream))
        return {TILLORO_DRIVER_TRANSPORT_SERIAL, ComAccess::handleOf(*s)};
    if (auto* s = dynamic_cast<TilloroQueue*>(&stream))
        return {TILLORO_DRIVER_TRANSPORT_QUEUE, QueueAccess::handleOf(*s)};
    return {};
}

bool openSerialEx(TilloroCom& stream, const char* port, int baudRate, int dataBits, int parity,
                  int stopBits, int flowControl, int timeoutMs) {
    const auto open = driverExtensions().OpenComEx;
    if (!open) return false;
    // Overwrites the old handle without closing it, which is why the stream must be closed
    // beforehand.
    ComAccess::handleOf(stream) =
        open(port, baudRate, dataBits, parity, stopBits, flowControl, timeoutMs);
    // Whatever negative value the driver gave, a closed stream holds -1.
    if (ComAccess::handleOf(stream) < 0) ComAccess::handleOf(stream) = -1;
    return true;
}

bool openParallelEx(TilloroLpt& stream, const char* port, int timeoutMs) {
    const auto open = driverExtensions().OpenLptEx;
    if (!open) return false;
    LptAccess::handleOf(stream) = open(port, timeoutMs);
    if (LptAccess::handleOf(stream) < 0) LptAccess::handleOf(stream) = -1;
    return true;
}

bool openUsbEx(TilloroUsb& stream, int vendorId, int productId, const char* serialNumber,
               int timeoutMs) {
    const auto open = driverExtensions().OpenUsbEx;
    if (!open) return false;
    // As the class's own opens: both handles with the same call, both
    // released when either fails.
    UsbAccess::handleOf(stream) = open(vendorId, productId, serialNumber, timeoutMs);
    UsbAccess::ioHandleOf(stream) = open(vendorId, productId, serialNumber, timeoutMs);
    // close() releases the handle that did open: with 5 and -1, 5 is closed and both become -1.
    if (UsbAccess::handleOf(stream) < 0 || UsbAccess::ioHandleOf(stream) < 0) stream.close();
    return true;
}

}  // namespace tilloro

/*
 * Opens streams through driver entries that take more than the classes' own open() calls, writing
 * the result straight into the stream's handle. Network, serial and parallel go through
 * openHandle; USB needs two handles and does the same steps itself. The streams must be closed
 * beforehand, since an old handle would be overwritten.
 */
#include "stream_access.h"

#include "../connection/printer_names.h"
#include "handle_ops.h"

namespace tilloro {

// Makes the same driver call as TilloroNet::open; only the name given to the outcome differs.
void StreamAccess::openNetworkAs(TilloroNet& stream, const char* ip, unsigned short port,
                                 int timeout, const std::string& what) {
    openHandle(&stream, stream.handle, TILLORO_DRIVER_TRANSPORT_NETWORK,
               driverTable().ConnectNetPortByIp, "ConnectNetPortByIp", [&] { return what; }, ip,
               static_cast<unsigned int>(port), timeout);
}

void StreamAccess::openSerialEx(TilloroCom& stream, const char* port, int baudRate, int dataBits,
                                int parity, int stopBits, int flowControl, int timeoutMs) {
    openHandle(&stream, stream.handle, TILLORO_DRIVER_TRANSPORT_SERIAL, driverExtensions().OpenComEx,
               "OpenComEx", [port] { return connection::serialPort(connection::text(port)); }, port,
               baudRate, dataBits, parity, stopBits, flowControl, timeoutMs);
    // Brings other negative results to -1: a driver result of -5 is recorded as it came, then
    // stored as -1.
    if (stream.handle < 0) stream.handle = -1;
}

void StreamAccess::openParallelEx(TilloroLpt& stream, const char* port, int timeoutMs) {
    openHandle(&stream, stream.handle, TILLORO_DRIVER_TRANSPORT_PARALLEL,
               driverExtensions().OpenLptEx, "OpenLptEx",
               [port] { return connection::parallelPort(connection::text(port)); }, port, timeoutMs);
    if (stream.handle < 0) stream.handle = -1;
}

void StreamAccess::openUsbEx(TilloroUsb& stream, int vendorId, int productId,
                             const char* serialNumber, int timeoutMs) {
    const auto open = driverExtensions().OpenUsbEx;
    diagnostics::Stopwatch watch;
    // As the class's own opens: both handles with the same call, both
    // released when either fails.
    stream.handle = callDriver(open, -1, vendorId, productId, serialNumber, timeoutMs);
    // Tried even when the first open failed; the check below deals with both results together.
    stream.ioHandle = callDriver(open, -1, vendorId, productId, serialNumber, timeoutMs);
    // One handle without the other is no use, so a single failure closes the stream. This comes
    // before finishOpen, so the outcome of the open is recorded last.
    if (stream.handle < 0 || stream.ioHandle < 0) stream.close();
    connection::finishOpen(
        &stream,
        {TILLORO_DRIVER_TRANSPORT_USB, "OpenUsbEx", open != nullptr, stream.handle < 0 ? -1 : stream.ioHandle},
        watch, [&] { return connection::usbPrinter(vendorId, productId, serialNumber ? serialNumber : ""); });
}

}  // namespace tilloro

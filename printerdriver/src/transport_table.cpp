/*
 * Ties each transport to the functions that open and list its printers. A caller finds a row by
 * transport or by number and calls its open pointer, which leads to an adapter here that unpacks
 * the PrinterAddress into the arguments of the matching back end. The device list walks the same
 * rows and joins the lines of their entries.
 */
#include "transport_table.h"

#include "backends.h"
#include "last_error.h"
#include "printer_description.h"

namespace tilloro::driver {
namespace {

using address::PrinterAddress;

PortPtr openNetworkAddress(const PrinterAddress& a) {
    // A host name is refused before any connection is tried, and the reason is recorded because
    // the null result alone would not tell the caller why.
    if (!address::hasNumericHost(a.host)) {
        setLastError(TL_ERROR_NOT_SUPPORTED,
                     address::describe(a) +
                         ": this library connects to numeric addresses only (give the printer's "
                         "IP address, or open it through TilloroEx, which looks names up)");
        return nullptr;
    }
    return openNetwork(a.host.c_str(), a.port, a.timeoutMs,
                       NetTimings{a.keepIdleS, a.keepIntervalS, a.keepCount, a.userTimeoutMs});
}

PortPtr openSerialAddress(const PrinterAddress& a) {
    const SerialSettings settings{a.baudRate,    a.dataBits,  a.parity,       a.stopBits,
                                  a.flowControl, a.timeoutMs, a.hangUpOnClose};
    return openSerial(a.device.c_str(), settings);
}

PortPtr openParallelAddress(const PrinterAddress& a) { return openParallel(a.device.c_str(), a.timeoutMs); }

PortPtr openUsbAddress(const PrinterAddress& a) {
#if !defined(__linux__)
    // Interface 0 counts as named: only a negative usbInterface leaves the choice open.
    if (!a.usbPort.empty() || a.usbInterface >= 0) {
        setLastError(TL_ERROR_NOT_SUPPORTED,
                     address::describe(a) + ": a USB port or interface can be named on Linux only");
        return nullptr;
    }
#endif
    return openUsb(UsbChoice{a.vendorId, a.productId, a.serialNumber, a.timeoutMs, a.usbPort,
                             a.usbInterface});
}

PortPtr openQueueAddress(const PrinterAddress& a) { return openQueue(a.queueName, a.timeoutMs, a.waitMs, a.rawToEverywhere); }

PortPtr openLocalSocketAddress(const PrinterAddress& a) { return openLocalSocket(a.device, a.timeoutMs); }

}  // namespace

const std::vector<TransportRow>& transportRows() {
    // Built once, on the first call, and static so that the references rowOf and rowOfNumber hand
    // out outlive the call. Row order decides the order of the device list, and a null last field
    // keeps a transport out of it.
    static const std::vector<TransportRow> rows = {
        {Transport::Usb, &openUsbAddress, &listUsbPrinters},
        {Transport::Serial, &openSerialAddress, &listSerialPorts},
        {Transport::Parallel, &openParallelAddress, &listParallelPorts},
        {Transport::Queue, &openQueueAddress, &listQueues},
        {Transport::Network, &openNetworkAddress, nullptr},
        {Transport::Unix, &openLocalSocketAddress, nullptr},
    };
    return rows;
}

const TransportRow& rowOf(Transport transport) {
    for (const TransportRow& row : transportRows())
        if (row.transport == transport) return row;
    return transportRows().front();  // not reached: every transport has a row
}

const TransportRow* rowOfNumber(int number) {
    // The number is looked up among the descriptors, not the rows, so a new transport needs a
    // descriptor as well as a row.
    if (const address::TransportDescriptor* described = address::descriptorOfNumber(number))
        return &rowOf(described->kind);
    setLastError(TL_ERROR_BAD_ARGUMENT, "unknown transport " + std::to_string(number));
    return nullptr;
}

const char* nounOf(Transport transport) { return address::descriptorOf(transport).noun; }

std::string listDevices() {
    std::string list;
    for (const TransportRow& row : transportRows()) {
        if (!row.list) continue;
        // Each call asks the back ends again; no earlier list is kept.
        for (const DeviceEntry& e : row.list()) list += deviceLine(e);
    }
    return list;
}

}  // namespace tilloro::driver

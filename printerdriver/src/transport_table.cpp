#include "transport_table.h"

#include "backends.h"
#include "last_error.h"
#include "printer_description.h"

namespace tilloro::driver {
namespace {

using address::Kind;
using address::PrinterAddress;

PortPtr openNetworkAddress(const PrinterAddress& a) {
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

}  // namespace

const std::vector<TransportRow>& transportRows() {
    static const std::vector<TransportRow> rows = {
        {Transport::Usb, Kind::Usb, "USB", &openUsbAddress, &listUsbPrinters},
        {Transport::Serial, Kind::Serial, "serial", &openSerialAddress, &listSerialPorts},
        {Transport::Parallel, Kind::Parallel, "parallel", &openParallelAddress, &listParallelPorts},
        {Transport::Queue, Kind::Queue, "print queue", &openQueueAddress, &listQueues},
        {Transport::Network, Kind::Network, "network", &openNetworkAddress, nullptr},
    };
    return rows;
}

const TransportRow& rowOf(Transport transport) {
    for (const TransportRow& row : transportRows())
        if (row.transport == transport) return row;
    return transportRows().front();  // not reached: every transport has a row
}

const TransportRow* rowOfNumber(int number) {
    for (const TransportRow& row : transportRows())
        if (address::transportNumber(row.scheme) == number) return &row;
    setLastError(TL_ERROR_BAD_ARGUMENT, "unknown transport " + std::to_string(number));
    return nullptr;
}

const TransportRow& rowOfScheme(address::Kind scheme) {
    for (const TransportRow& row : transportRows())
        if (row.scheme == scheme) return row;
    return transportRows().front();  // not reached: every kind has a row
}

std::string listDevices() {
    std::string list;
    for (const TransportRow& row : transportRows()) {
        if (!row.list) continue;
        for (const DeviceEntry& e : row.list()) list += deviceLine(e);
    }
    return list;
}

}  // namespace tilloro::driver

// The transports of the driver library, one row each: what the exported
// entries need to know about a transport to open and list its printers,
// beside its descriptor (common/address/transports.h: scheme, number,
// names). A new transport is one more row here (and its back end); the
// entries, the handle table and the device list take it from the table.
#pragma once

#include <string>
#include <vector>

#include "device_list.h"
#include "port.h"
#include "printer_address.h"
#include "transports.h"

namespace tilloro::driver {

struct TransportRow {
    Transport transport;  // its descriptor: address::descriptorOf(transport)
    // Opens the printer the address names, with the address's timeoutMs as
    // the I/O timeout (0: the default); null with the reason recorded.
    PortPtr (*open)(const address::PrinterAddress& address);
    // The printers and ports of this transport attached now, in listing
    // order; null for a transport that is not listed (network printers are
    // found by probing, in TilloroEx).
    std::vector<DeviceEntry> (*list)();
};

// Every row, in the order of the device list (USB, serial, parallel,
// print queues); each transport has one.
const std::vector<TransportRow>& transportRows();

// The row of a transport (every transport has one).
const TransportRow& rowOf(Transport transport);

// The row of a transport number, or null (with the reason recorded) for
// an unknown one.
const TransportRow* rowOfNumber(int number);

// As reasons name a transport's handles: "network" in "no open network
// handle 7".
const char* nounOf(Transport transport);

// The device list of "ListDevices": every listed row's entries, one line
// each.
std::string listDevices();

}  // namespace tilloro::driver

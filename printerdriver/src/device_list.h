// The lines of "ListDevices" (TilloroDriverOptional.h): one entry per
// printer or port attached, found by the list function of each transport's
// row (transport_table.h) and written here.
#pragma once

#include <string>
#include <vector>

namespace tilloro::driver {

struct DeviceEntry {
    std::string kind;     // "usb", "serial", "lpt" or "queue"
    std::string address;  // the printer address that opens exactly this one
    int vendorId = -1;    // -1: not a USB device
    int productId = -1;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    std::string path;  // the system's path or port name
    std::string port;  // the spooler's port of a USB printer ("USB001"), or a queue's device
    std::string queue;  // the print queue that prints to this printer, or the queue itself
};

// The entry as one line of the list, '\n' included. Tabs, line breaks and
// other control characters in the fields (device strings are the device's
// own) become spaces.
std::string deviceLine(const DeviceEntry& entry);

// The printer addresses that open exactly the printer or port found, in
// the canonical form TilloroEx's address parser reads back (written by
// its own formatter). A listed serial port carries the common default
// rate, 9600 baud; the printer's own rate may differ.
// port, interfaceNumber: a USB address's port path and interface ("" and
// -1: none).
std::string usbAddress(int vendorId, int productId, const std::string& serialNumber,
                       const std::string& port = std::string(), int interfaceNumber = -1);
std::string serialAddress(const std::string& device);
// ... at that rate, as a port opened with it is reopened for a status query.
std::string serialAddress(const std::string& device, int baudRate);
std::string parallelAddress(const std::string& device);

// A USB printer's entry with what names it filled in: kind, address, ids
// and serial number.
DeviceEntry usbEntry(int vendorId, int productId, const std::string& serialNumber);

// text on one line: control characters (a device's strings are its own)
// become spaces.
std::string oneLine(std::string text);

// "vvvv:pppp", lower-case hex.
std::string usbIds(int vendorId, int productId);

// The USB printers attached (empty without USB support).
std::vector<DeviceEntry> listUsbPrinters();

// The serial ports and the parallel printer ports of this machine.
std::vector<DeviceEntry> listSerialPorts();
std::vector<DeviceEntry> listParallelPorts();

// The print queues of the system's spooler (empty without queue support).
std::vector<DeviceEntry> listQueues();

// "queue:NAME", NAME escaped as the address parser reads it back.
std::string queueAddress(const std::string& name);

}  // namespace tilloro::driver

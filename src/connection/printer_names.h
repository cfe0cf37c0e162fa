// The printers as reasons and log lines name them, from what a stream's
// open was given: the words of describe() (printer_description.h), which
// our driver uses too.
#pragma once

#include <string>

namespace tilloro::connection {

// "network printer 10.0.0.5:9100", "network printer [fe80::1]:9100".
std::string networkPrinter(const char* ip, unsigned short port);
// "USB printer 04b8:0e15", or "the first USB printer" when an id is -1;
// with " with serial number S" when serialNumber is not empty.
std::string usbPrinter(int vendorId, int productId, const std::string& serialNumber = std::string());
// "serial port COM1", "parallel port /dev/usb/lp0", "print queue Receipts".
std::string serialPort(const std::string& device);
std::string parallelPort(const std::string& device);
std::string printQueue(const std::string& name);
// Text for messages: "(null)" for a null pointer, wide text converted.
std::string text(const char* s);
std::string text(const wchar_t* s);

}  // namespace tilloro::connection

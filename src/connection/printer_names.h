// The printers as reasons and log lines name them, from what a stream's
// open was given.
#pragma once

#include <string>

namespace tilloro::connection {

// "network printer 10.0.0.5:9100", "network printer [fe80::1]:9100".
std::string networkPrinter(const char* ip, unsigned short port);
// Four lower-case hexadecimal digits: "04b8".
std::string hex4(int value);
// "USB printer 04b8:0e15", or "the first USB printer" for ids -1 and -1;
// with " with serial number S" when serialNumber is not empty.
std::string usbPrinter(int vendorId, int productId, const std::string& serialNumber = std::string());
// Text for messages: "(null)" for a null pointer, wide text converted.
std::string text(const char* s);
std::string text(const wchar_t* s);

}  // namespace tilloro::connection

// What each transport back end provides to the exported entries. Each
// function returns an open port, or null when the device cannot be opened;
// none of them throws.
#pragma once

#include <string>

#include "port.h"

namespace tilloro::driver {

// Network (TCP). timeoutMs bounds the connect and is the connection's I/O
// timeout.
void startNetworkService();
void stopNetworkService();
PortPtr openNetwork(const char* address, unsigned int port, int timeoutMs);

// Serial: device path (POSIX) or "COMn" (Windows); 8N1 raw at baudRate.
PortPtr openSerial(const char* device, int baudRate);

// Parallel: device path or node (POSIX), "LPTn" or device name (Windows).
PortPtr openParallel(const char* device);
PortPtr openParallel(const wchar_t* device);

// USB printers.
PortPtr openUsbById(int vendorId, int productId);
PortPtr openFirstUsbPrinter();

}  // namespace tilloro::driver

// What each transport back end provides to the exported entries. Each
// function returns an open port, or null when the device cannot be opened,
// with the reason recorded (last_error.h); none of them throws.
#pragma once

#include <string>

#include "port.h"

namespace tilloro::driver {

// Network (TCP). timeoutMs bounds the connect and is the connection's I/O
// timeout. timings: an address's keepalive=IDLE,INTERVAL,COUNT (seconds)
// and usertimeout=MS; 0 for the defaults (5 s, 2 s, 4 probes; the I/O
// timeout).
struct NetTimings {
    int keepIdleS = 0;
    int keepIntervalS = 0;
    int keepCount = 0;
    int userTimeoutMs = 0;
};
void startNetworkService();
void stopNetworkService();
PortPtr openNetwork(const char* address, unsigned int port, int timeoutMs, const NetTimings& timings = NetTimings{});

// A local socket: a printer served by a daemon on this computer through
// the Unix-domain stream socket at path, with the I/O timeout timeoutMs
// (0: the default), which also bounds the connect.
PortPtr openLocalSocket(const std::string& path, int timeoutMs);

// Parallel, wide name: device path or node (POSIX), "LPTn" or device name
// (Windows), with the default I/O timeout. The 8-bit opens of serial and
// parallel ports, with their settings, are below.
PortPtr openParallel(const wchar_t* device);

// The settings of "OpenComEx": 0 for the default of each (8 data bits, no
// parity, 1 stop bit, no flow control, the default I/O timeout); parity
// 'N', 'E' or 'O'; flow control 'N', 'R' (RTS/CTS), 'D' (DTR/DSR) or 'X'
// (XON/XOFF).
struct SerialSettings {
    int baudRate = 0;
    int dataBits = 0;
    int parity = 0;
    int stopBits = 0;
    int flowControl = 0;
    int timeoutMs = 0;
    // POSIX: drop DTR and RTS at the close (HUPCL); they stay up unless asked.
    bool hangUpOnClose = false;
};
// Serial: device path (POSIX) or "COMn" (Windows), raw, with settings.
PortPtr openSerial(const char* device, const SerialSettings& settings);

// Parallel with an I/O timeout (0: the default).
PortPtr openParallel(const char* device, int timeoutMs);

// The choice of "OpenUsbEx": ids (-1 and -1: any printer), a serial number
// ("" : any) and the I/O timeout (0: the default).
struct UsbChoice {
    int vendorId = -1;
    int productId = -1;
    std::string serialNumber;
    int timeoutMs = 0;
    // Linux: the device's port path ("1-1.2"; "" for any) and the
    // interface to print on (-1: the printer-class one).
    std::string port = std::string();
    int interfaceNumber = -1;
};
PortPtr openUsb(const UsbChoice& choice);

// Print queues: a raw job on the named queue of the system's spooler,
// ended and submitted by the port's finish(). Its reads fail with
// TL_ERROR_NOT_SUPPORTED.
// timeoutMs bounds each request to the spooler (0: the default); waitMs
// (0: not at all) how long the close follows the job until it has printed;
// rawToEverywhere: a raw job to an IPP Everywhere queue all the same.
PortPtr openQueue(const std::string& name, int timeoutMs, int waitMs = 0,
                  bool rawToEverywhere = false);
// Withdraws the job of a port openQueue() made instead of submitting it:
// 0 when nothing of it will print, -1 with the reason recorded.
int abandonQueue(Port& port);

}  // namespace tilloro::driver

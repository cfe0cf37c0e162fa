// Printer addresses: one string that names a printer and how to reach it,
// in the manner of CUPS device URIs.
//
//   tcp://HOST[:PORT][?timeout=MS][&keepalive=IDLE,INTERVAL,COUNT]
//         [&usertimeout=MS]                  HOST: a name, an IPv4 address
//                                            (four decimal numbers) or an
//                                            IPv6 address in brackets;
//                                            PORT 9100 unless given;
//                                            keepalive: probes after IDLE s
//                                            without traffic, every
//                                            INTERVAL s, dead after COUNT
//                                            unanswered; usertimeout: the
//                                            longest written bytes may stay
//                                            unacknowledged (0 or unset:
//                                            the driver's defaults)
//   serial:DEVICE?baud=N[&data=7|8][&parity=none|even|odd][&stop=1|2]
//         [&flow=none|rtscts|dtrdsr|xonxoff][&hupcl=on|off][&timeout=MS]
//                                            hupcl=on: drop DTR and RTS
//                                            at the close (off: leave
//                                            them up, the default)
//   lpt:DEVICE[?timeout=MS]
//   usb:[?serial=S][&timeout=MS]             the first USB printer
//   usb://VVVV:PPPP[?serial=S][&port=P][&interface=N][&timeout=MS]
//                                            by hexadecimal ids; port: the
//                                            device's place on the bus
//                                            (Linux: "1-1.2", the hub ports
//                                            from the root), which tells
//                                            identical printers apart;
//                                            interface: print on interface
//                                            N (0-255) though it is not of
//                                            the printer class (a printer in
//                                            a vendor-specific mode)
//   queue:NAME[?wait=MS][&everywhere=raw][&timeout=MS]
//                                            a print queue of the spooler;
//                                            wait: the close follows the
//                                            job until it has printed, for
//                                            at most MS; everywhere=raw:
//                                            send the raw job even to an
//                                            IPP Everywhere queue
//   unix:PATH[?timeout=MS]                   a printer served by a local
//                                            daemon on a Unix-domain
//                                            stream socket (Linux)
//
// DEVICE is a path ("/dev/ttyUSB0") or a port name ("COM3", "LPT1"); NAME
// is a queue name as the spooler knows it ("Receipts", "\\server\Receipts");
// PATH is the socket's file ("/run/printer.sock").
// In DEVICE, NAME and in values, %XX stands for the byte XX, so a path with "?" or
// "&" can be written; no control character, escaped or not. Numbers are
// decimal and refused outside their range, never wrapped. Scheme and keys
// are case-insensitive.
#pragma once

#include <string>

namespace tilloro::address {

// The transports, one descriptor each (transports.h): the parser, the
// formatter and the reasons' words of each kind of address are in its row.
enum class Kind { Network, Serial, Parallel, Usb, Queue, Unix };

// Serial line settings as the extended serial open takes them; 0 means the
// driver's default (8 data bits, no parity, 1 stop bit, no flow control).
constexpr int kParityNone = 'N';
constexpr int kParityEven = 'E';
constexpr int kParityOdd = 'O';
constexpr int kFlowNone = 'N';
constexpr int kFlowRtsCts = 'R';
constexpr int kFlowDtrDsr = 'D';
constexpr int kFlowXonXoff = 'X';
constexpr unsigned kDefaultNetworkPort = 9100;

// The baud rate of a serial address that names none (serial:/dev/ttyS0),
// the rate most receipt printers leave the factory with; the device list
// writes it into the addresses it prints.
constexpr int kDefaultSerialBaud = 9600;

struct PrinterAddress {
    Kind kind = Kind::Network;
    // Network
    std::string host;  // without brackets
    unsigned port = kDefaultNetworkPort;
    int keepIdleS = 0;  // keepalive=IDLE,INTERVAL,COUNT; all 0 when not given
    int keepIntervalS = 0;
    int keepCount = 0;
    int userTimeoutMs = 0;  // 0: not given
    // Serial and parallel: the device; Unix: the socket's path
    std::string device;
    int baudRate = 0;  // kDefaultSerialBaud when an address names none
    int dataBits = 0;
    int parity = 0;
    int stopBits = 0;
    int flowControl = 0;
    bool hangUpOnClose = false;  // serial: HUPCL (drop DTR and RTS at the close)
    // USB: -1 for any
    int vendorId = -1;
    int productId = -1;
    std::string serialNumber;
    std::string usbPort;    // "" for any
    int usbInterface = -1;  // -1: the printer-class interface
    // Queue
    std::string queueName;
    int waitMs = 0;  // how long the close follows the job; 0: not at all
    bool rawToEverywhere = false;  // a raw job to an IPP Everywhere queue all the same
    // I/O timeout in milliseconds; 0 for the default.
    int timeoutMs = 0;
};

// Parses text. On failure returns false and sets error to a reason that
// quotes the bad part ("unknown key \"bad\" in ...").
bool parse(const std::string& text, PrinterAddress& out, std::string& error);

// The canonical text of an address, which parse() reads back unchanged.
std::string format(const PrinterAddress& address);

}  // namespace tilloro::address

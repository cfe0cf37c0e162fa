// How reasons and logs name a printer, and the reasons both libraries give
// in the same words: TilloroEx when it opens through a driver's entries,
// the driver library when its own back ends fail. Everything here is
// formatted from a parsed address (printer_address.h), so one printer is
// named one way on both sides of the library boundary.
#pragma once

#include <string>
#include <vector>

#include "printer_address.h"

namespace tilloro::address {

// The printer an address names, as a reason begins with it:
//   "network printer 10.1.2.3:9100", "network printer [::1]:9100",
//   "serial port /dev/ttyS0", "parallel port LPT1",
//   "USB printer 04b8:0202 with serial number X1", "the first USB printer",
//   "print queue Receipts", "local socket /run/printer.sock".
// Line settings and timeouts are not part of the name.
std::string describe(const PrinterAddress& address);

// The transport number of the driver interface (TILLORO_DRIVER_TRANSPORT_*,
// TilloroDriverOptional.h) for the printers of this kind of address. Both
// read the kind's row (transports.h).
int transportNumber(Kind kind);

// Whether a network address's host needs no look-up: IPv6, or IPv4 digits
// and dots. The parser refuses the legacy numeric forms, so any other host
// of a parsed address is a name.
bool hasNumericHost(const std::string& host);

// describe() of a network printer at host and port (host without brackets).
std::string describeNetwork(const std::string& host, unsigned port);

// "vvvv:pppp" in lower-case hex, as reasons write USB ids.
std::string usbIdText(int vendorId, int productId);

// The reason for a write the printer stopped taking for timeoutMs:
//   "<subject> took no data for 5000 ms: is it out of paper, open or
//   offline? (tilloro status <statusAddress>)"
// subject is "the printer" unless the reason names the printer otherwise
// ("the USB printer 1234:5678").
std::string tookNoDataReason(const std::string& subject, int timeoutMs,
                             const std::string& statusAddress);

// The reasons for a USB printer that is not attached. ids: "" for any
// printer, else "1234:5678". hint: whether to point at "tilloro list"
// (a caller that lists what it found instead passes false).
std::string usbNotAttachedReason(const std::string& ids, bool hint);
// ... with that serial number, when those attached have serialNumbers ("" :
// none).
std::string usbSerialNotAttachedReason(const std::string& ids, const std::string& serialNumber,
                                       const std::vector<std::string>& serialNumbers);

// What a user who may not open a device node needs: "the user needs to be
// in group lp" (no group: "the device file gives the user no access").
std::string permissionHint(const std::string& group);

}  // namespace tilloro::address

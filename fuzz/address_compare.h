// Whether two parsed printer addresses name the same printer the same way:
// every field, names and settings alike. Shared by the address fuzzers.
#pragma once

#include "printer_address.h"

namespace fuzzing {

inline bool sameAddress(const tilloro::address::PrinterAddress& a,
                        const tilloro::address::PrinterAddress& b) {
    return a.kind == b.kind && a.host == b.host && a.port == b.port && a.device == b.device &&
           a.baudRate == b.baudRate && a.dataBits == b.dataBits && a.parity == b.parity &&
           a.stopBits == b.stopBits && a.flowControl == b.flowControl &&
           a.hangUpOnClose == b.hangUpOnClose && a.waitMs == b.waitMs &&
           a.rawToEverywhere == b.rawToEverywhere &&
           a.vendorId == b.vendorId && a.productId == b.productId &&
           a.serialNumber == b.serialNumber && a.usbPort == b.usbPort &&
           a.usbInterface == b.usbInterface && a.queueName == b.queueName &&
           a.timeoutMs == b.timeoutMs && a.keepIdleS == b.keepIdleS && a.keepIntervalS == b.keepIntervalS &&
           a.keepCount == b.keepCount && a.userTimeoutMs == b.userTimeoutMs;
}

}  // namespace fuzzing

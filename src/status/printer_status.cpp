#include "printer_status.h"

namespace tilloro::status {
namespace {

int bit(unsigned char byte, int n) { return (byte >> n) & 1; }

// A flag that more than one reply can report: once any says 1, it is 1.
void merge(int& flag, int value) {
    if (flag != 1) flag = value;
}

}  // namespace

bool isStatusReply(unsigned char byte) { return (byte & 0x93) == 0x12; }

void clear(TlPrinterStatus& s) {
    s.answered = 0;
    for (unsigned char& r : s.raw) r = 0;
    s.online = s.drawer = s.feedButton = s.coverOpen = s.paperNearEnd = s.paperOut = -1;
    s.mechanicalError = s.autocutterError = s.unrecoverableError = s.recoverableError = -1;
    s.error = -1;
}

bool decode(int request, unsigned char reply, TlPrinterStatus& s) {
    if (request < 1 || request > 4 || !isStatusReply(reply)) return false;
    s.answered |= 1 << (request - 1);
    s.raw[request - 1] = reply;
    switch (request) {
    case 1:  // printer status
        s.drawer = bit(reply, 2);
        s.online = bit(reply, 3) ? 0 : 1;
        s.feedButton = bit(reply, 6);
        break;
    case 2:  // offline cause
        s.coverOpen = bit(reply, 2);
        merge(s.paperOut, bit(reply, 5));
        merge(s.error, bit(reply, 6));
        break;
    case 3:  // error cause
        s.mechanicalError = bit(reply, 2);
        s.autocutterError = bit(reply, 3);
        s.unrecoverableError = bit(reply, 5);
        s.recoverableError = bit(reply, 6);
        merge(s.error, (reply & 0x6C) != 0 ? 1 : 0);
        break;
    case 4:  // paper roll sensor: each condition is reported in two bits
        s.paperNearEnd = (reply & 0x0C) != 0 ? 1 : 0;
        merge(s.paperOut, (reply & 0x60) != 0 ? 1 : 0);
        break;
    }
    return true;
}

}  // namespace tilloro::status

// The real-time status replies of receipt printers: DLE EOT n (0x10 0x04
// n) with n = 1 printer, 2 offline cause, 3 error cause, 4 paper roll
// sensor. Each reply is one byte whose bits 0 and 7 are 0 and bits 1 and 4
// are 1; a byte without that pattern is not a status reply.
#pragma once

#include "TilloroApi.h"

namespace tilloro::status {

// Whether byte has the fixed bits of a status reply.
bool isStatusReply(unsigned char byte);

// Sets status to "nothing known": no reply, every flag -1.
void clear(TlPrinterStatus& status);

// Folds the reply to DLE EOT request (1..4) into status. False, leaving
// status unchanged, when request is out of range or reply is not a status
// reply.
bool decode(int request, unsigned char reply, TlPrinterStatus& status);

}  // namespace tilloro::status

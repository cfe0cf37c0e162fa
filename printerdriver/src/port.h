// A connection to a printer as the driver library's entries see it: one
// object per open handle, behind one of the transport back ends.
#pragma once

#include <memory>

#include "last_error.h"
#include "printer_address.h"

namespace tilloro::driver {

// The transports are the kinds of printer address: one set, described
// once (common/address/transports.h).
using Transport = address::Kind;

class Port {
public:
    virtual ~Port() = default;

    // The entries have already checked their arguments: data/buffer are
    // non-null and length is > 0.
    //
    // write: sends every byte unless the device fails or accepts nothing for
    // the I/O timeout; returns the count handed to the device, -1 if none
    // could be. Never reports bytes that were not sent.
    virtual int write(const char* data, int length) = 0;

    // read: waits up to the I/O timeout for the first byte, then returns what
    // has arrived (1..length) without waiting to fill the buffer; 0 if nothing
    // arrived in time; -1 on error or when the peer has closed.
    virtual int read(char* buffer, int length) = 0;

    // readWithin: as read, but waiting at most timeoutMs (0: not at all) for
    // the first byte. A port that cannot bound its wait otherwise reads as
    // read() does.
    virtual int readWithin(char* buffer, int length, int timeoutMs) {
        (void)timeoutMs;
        return read(buffer, length);
    }

    // portStatus: the IEEE 1284 status byte of the port, as a printer
    // reports it without sending anything back: 0x08 not in error, 0x10
    // selected (on line), 0x20 paper empty; the other bits mean nothing.
    // -1, with the reason recorded, where the port cannot tell.
    virtual int portStatus() {
        setLastError(TL_ERROR_NOT_SUPPORTED, "this port does not report a port status");
        return -1;
    }

    // finish: ends what the port has begun and says whether it went: 0, or
    // -1 with the reason recorded. The close entry calls it once, before it
    // lets the port go; a print queue's job is submitted here. Ports that
    // have nothing to end (the byte streams) report 0.
    virtual int finish() { return 0; }

    // The port's resources are released by the destructor, which runs when
    // the handle is closed and no call on it is still in progress. A close
    // that must flush (TCP, serial) does so there, bounded in time.
};

using PortPtr = std::shared_ptr<Port>;

}  // namespace tilloro::driver

#include <string>

#include "../connection/printer_names.h"
#include "../platform/text.h"
#include "TilloroStreams.h"
#include "handle_ops.h"
#include "stream_access.h"

using tilloro::driverTable;

TilloroCom::TilloroCom() : handle(-1) {}

TilloroCom::~TilloroCom() {
    tilloro::closeHandle(this, handle, driverTable().CloseCom, TILLORO_DRIVER_TRANSPORT_SERIAL);
}

// With a driver that has the extended serial open, the four 8-bit
// parameters are data bits, parity, stop bits and flow control (0: the
// default each); when any is given, that entry opens the port. Otherwise
// they are ignored and "OpenComA" opens it.
void TilloroCom::open(const char* port, int baudRate, unsigned char dataBits,
                      unsigned char parity, unsigned char stopBits, unsigned char flowControl) {
    if ((dataBits | parity | stopBits | flowControl) != 0 && tilloro::driverExtensions().OpenComEx) {
        tilloro::StreamAccess::openSerialEx(*this, port, baudRate, dataBits, parity, stopBits,
                                            flowControl, 0);
        return;
    }
    tilloro::openHandle(
        this, handle, TILLORO_DRIVER_TRANSPORT_SERIAL, driverTable().OpenComA, "OpenComA",
        [port] { return "serial port " + tilloro::connection::text(port); }, port, baudRate);
}

void TilloroCom::open(const wchar_t* port, int baudRate, unsigned char dataBits,
                      unsigned char parity, unsigned char stopBits, unsigned char flowControl) {
    // The driver has no wide serial open; an unconvertible name becomes "".
    const std::string converted = tilloro::platform::toDriverText(port);
    open(converted.c_str(), baudRate, dataBits, parity, stopBits, flowControl);
}

bool TilloroCom::isOpen() { return handle >= 0; }

void TilloroCom::close() {
    tilloro::closeHandle(this, handle, driverTable().CloseCom, TILLORO_DRIVER_TRANSPORT_SERIAL);
}

int TilloroCom::write(const char* data, int length) {
    return tilloro::transfer(this, TILLORO_DRIVER_TRANSPORT_SERIAL, false, driverTable().WriteCom,
                             handle, data, length);
}

int TilloroCom::read(char* buffer, int length) {
    return tilloro::transfer(this, TILLORO_DRIVER_TRANSPORT_SERIAL, true, driverTable().ReadCom,
                             handle, buffer, length);
}

/*
 * Carries a serial port's bytes through the driver's COM entries. Both opens lead to
 * StreamAccess::openSerial, which picks the driver entry and stores its result in handle; closing,
 * reading and writing use the shared helpers on that handle. A negative handle means closed.
 */
#include <string>

#include "../connection/printer_names.h"
#include "text.h"
#include "TilloroStreams.h"
#include "handle_ops.h"
#include "stream_access.h"

using tilloro::driverTable;

TilloroCom::TilloroCom() : handle(-1) {}

// closeHandle leaves a negative handle alone, so a stream closed earlier is not closed twice.
TilloroCom::~TilloroCom() {
    tilloro::closeHandle(this, handle, driverTable().CloseCom, TILLORO_DRIVER_TRANSPORT_SERIAL);
}

// The four 8-bit parameters are line settings for a driver with the
// extended serial open (StreamAccess::openSerial).
void TilloroCom::open(const char* port, int baudRate, unsigned char dataBits,
                      unsigned char parity, unsigned char stopBits, unsigned char flowControl) {
    tilloro::StreamAccess::openSerial(*this, port, baudRate, dataBits, parity, stopBits, flowControl,
                                      [port] { return tilloro::connection::serialPort(tilloro::connection::text(port)); });
}

void TilloroCom::open(const wchar_t* port, int baudRate, unsigned char dataBits,
                      unsigned char parity, unsigned char stopBits, unsigned char flowControl) {
    // The driver has no wide serial open; an unconvertible name becomes "".
    const std::string converted = tilloro::platform::toDriverText(port);
    // The driver gets the converted name, while the description is built from the wide one, so
    // messages show the port as the caller wrote it.
    tilloro::StreamAccess::openSerial(*this, converted.c_str(), baudRate, dataBits, parity,
                                      stopBits, flowControl,
                                      [port] { return tilloro::connection::serialPort(tilloro::connection::text(port)); });
}

bool TilloroCom::isOpen() { return handle >= 0; }

void TilloroCom::close() {
    tilloro::closeHandle(this, handle, driverTable().CloseCom, TILLORO_DRIVER_TRANSPORT_SERIAL);
}

int TilloroCom::write(const char* data, int length) {
    return tilloro::transfer(this, TILLORO_DRIVER_TRANSPORT_SERIAL, false, driverTable().WriteCom,
                             handle, data, length);
}

// The char* type of the buffer sends this call through readThrough; the const char* in write()
// selects writeThrough.
int TilloroCom::read(char* buffer, int length) {
    return tilloro::transfer(this, TILLORO_DRIVER_TRANSPORT_SERIAL, true, driverTable().ReadCom,
                             handle, buffer, length);
}

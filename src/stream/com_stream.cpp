#include <string>

#include "../platform/text.h"
#include "TilloroStreams.h"
#include "handle_ops.h"

using tilloro::driverTable;

TilloroCom::TilloroCom() : handle(-1) {}

TilloroCom::~TilloroCom() { tilloro::closeHandle(handle, driverTable().CloseCom); }

void TilloroCom::open(const char* port, int baudRate, unsigned char, unsigned char,
                      unsigned char, unsigned char) {
    handle = tilloro::callDriver(driverTable().OpenComA, -1, port, baudRate);
}

void TilloroCom::open(const wchar_t* port, int baudRate, unsigned char, unsigned char,
                      unsigned char, unsigned char) {
    // The driver has no wide serial open; an unconvertible name becomes "".
    const std::string converted = tilloro::platform::toDriverText(port);
    handle = tilloro::callDriver(driverTable().OpenComA, -1, converted.c_str(), baudRate);
}

bool TilloroCom::isOpen() { return handle >= 0; }

void TilloroCom::close() { tilloro::closeHandle(handle, driverTable().CloseCom); }

int TilloroCom::write(const char* data, int length) {
    return tilloro::transfer(driverTable().WriteCom, handle, data, length);
}

int TilloroCom::read(char* buffer, int length) {
    return tilloro::transfer(driverTable().ReadCom, handle, buffer, length);
}

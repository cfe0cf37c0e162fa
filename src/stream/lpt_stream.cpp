#include "TilloroStreams.h"
#include "handle_ops.h"

using tilloro::driverTable;

TilloroLpt::TilloroLpt() : handle(-1) {}

TilloroLpt::~TilloroLpt() { tilloro::closeHandle(handle, driverTable().CloseLpt, TILLORO_DRIVER_TRANSPORT_PARALLEL); }

void TilloroLpt::open(const char* port) {
    handle = tilloro::callDriver(driverTable().OpenLptA, -1, port);
}

void TilloroLpt::open(const wchar_t* port) {
    handle = tilloro::callDriver(driverTable().OpenLptW, -1, port);
}

bool TilloroLpt::isOpen() { return handle >= 0; }

void TilloroLpt::close() { tilloro::closeHandle(handle, driverTable().CloseLpt, TILLORO_DRIVER_TRANSPORT_PARALLEL); }

int TilloroLpt::write(const char* data, int length) {
    return tilloro::transfer(driverTable().WriteLpt, handle, data, length);
}

int TilloroLpt::read(char* buffer, int length) {
    return tilloro::transfer(driverTable().ReadLpt, handle, buffer, length);
}

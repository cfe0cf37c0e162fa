/*
 * Carries a parallel port's bytes through the driver's LPT entries, with one handle that is
 * negative while closed and the shared helpers for each step.
 */
#include "TilloroStreams.h"
#include "../connection/printer_names.h"
#include "handle_ops.h"

using tilloro::driverTable;

TilloroLpt::TilloroLpt() : handle(-1) {}

TilloroLpt::~TilloroLpt() { tilloro::closeHandle(this, handle, driverTable().CloseLpt, TILLORO_DRIVER_TRANSPORT_PARALLEL); }

namespace {

// Returns a function that builds the port's name when it is called. It captures the pointer and
// not the text, so the caller's string must last through the open.
template <class Port>
auto parallelPort(const Port* port) {
    return [port] { return tilloro::connection::parallelPort(tilloro::connection::text(port)); };
}

}  // namespace

void TilloroLpt::open(const char* port) {
    tilloro::openHandle(this, handle, TILLORO_DRIVER_TRANSPORT_PARALLEL, driverTable().OpenLptA,
                        "OpenLptA", parallelPort(port), port);
}

// The driver has a wide entry for parallel ports, so the name goes to it unconverted.
void TilloroLpt::open(const wchar_t* port) {
    tilloro::openHandle(this, handle, TILLORO_DRIVER_TRANSPORT_PARALLEL, driverTable().OpenLptW,
                        "OpenLptW", parallelPort(port), port);
}

bool TilloroLpt::isOpen() { return handle >= 0; }

// Does nothing on a closed port, so repeated calls are harmless.
void TilloroLpt::close() { tilloro::closeHandle(this, handle, driverTable().CloseLpt, TILLORO_DRIVER_TRANSPORT_PARALLEL); }

int TilloroLpt::write(const char* data, int length) {
    return tilloro::transfer(this, TILLORO_DRIVER_TRANSPORT_PARALLEL, false, driverTable().WriteLpt,
                             handle, data, length);
}

int TilloroLpt::read(char* buffer, int length) {
    return tilloro::transfer(this, TILLORO_DRIVER_TRANSPORT_PARALLEL, true, driverTable().ReadLpt,
                             handle, buffer, length);
}

/*
 * Carries bytes over a network connection and keeps the driver's network service running while a
 * TilloroNet object exists. The service follows the objects, not their connections: the first
 * constructor starts it and the last destructor stops it. Each object has its own handle, negative
 * while closed; the count is shared.
 */
#include <mutex>

#include "TilloroStreams.h"
#include "../connection/printer_names.h"
#include "handle_ops.h"

using tilloro::driverTable;

namespace {

// Live TilloroNet objects. The count and the service calls change together
// under one lock, so "InitNetSev" and "CloseNetServ" stay paired when threads
// create and destroy network streams at once.
std::mutex netStreamMutex;
int netStreamCount = 0;

}  // namespace

TilloroNet::TilloroNet() : handle(-1) {
    std::lock_guard<std::mutex> lock(netStreamMutex);
    // Only the step from 0 to 1 starts the service; a second stream finds the count at 1 and skips
    // the call.
    if (netStreamCount++ == 0) tilloro::callDriver(driverTable().InitNetSev, 0);
}

TilloroNet::~TilloroNet() {
    // The connection is closed before the count drops, because the last stream stops the service
    // it runs on.
    tilloro::closeHandle(this, handle, driverTable().CloseNetPor, TILLORO_DRIVER_TRANSPORT_NETWORK);
    std::lock_guard<std::mutex> lock(netStreamMutex);
    if (--netStreamCount == 0) tilloro::callDriverIfPresent(driverTable().CloseNetServ);
}

void TilloroNet::open(const char* ip, unsigned short port, int timeout) {
    tilloro::openHandle(
        this, handle, TILLORO_DRIVER_TRANSPORT_NETWORK, driverTable().ConnectNetPortByIp,
        "ConnectNetPortByIp", [&] { return tilloro::connection::networkPrinter(ip, port); }, ip,
        static_cast<unsigned int>(port), timeout);
}

bool TilloroNet::isOpen() { return handle >= 0; }

void TilloroNet::close() { tilloro::closeHandle(this, handle, driverTable().CloseNetPor, TILLORO_DRIVER_TRANSPORT_NETWORK); }

int TilloroNet::write(const char* data, int length) {
    return tilloro::transfer(this, TILLORO_DRIVER_TRANSPORT_NETWORK, false,
                             driverTable().WriteToNetPort, handle, data, length);
}

int TilloroNet::read(char* buffer, int length) {
    return tilloro::transfer(this, TILLORO_DRIVER_TRANSPORT_NETWORK, true,
                             driverTable().ReadFromNetPort, handle, buffer, length);
}

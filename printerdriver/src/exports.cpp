// The twenty exported entries. They check arguments and handles once, here,
// and hand the work to the transport back ends. Nothing is thrown across
// this interface: any exception becomes a failure result.
#define TILLORO_DRIVER_DECLARE_ENTRIES
#include "TilloroDriver.h"

#include "backends.h"
#include "handle_table.h"

using namespace tilloro::driver;

namespace {

template <class OpenFn>
int openPort(Transport transport, OpenFn open) noexcept {
    try {
        return addPort(transport, open());
    } catch (...) {
        return -1;
    }
}

int writePort(Transport transport, int handle, const char* data, int length) noexcept {
    try {
        PortPtr port = findPort(transport, handle);
        if (!port || !data || length < 0) return -1;
        if (length == 0) return 0;
        return port->write(data, length);
    } catch (...) {
        return -1;
    }
}

int readPort(Transport transport, int handle, char* buffer, int length) noexcept {
    try {
        PortPtr port = findPort(transport, handle);
        if (!port || !buffer || length < 0) return -1;
        if (length == 0) return 0;
        return port->read(buffer, length);
    } catch (...) {
        return -1;
    }
}

void closePort(Transport transport, int handle) noexcept {
    try {
        removePort(transport, handle);  // the port closes as the last user lets go
    } catch (...) {
    }
}

}  // namespace

extern "C" {

int TILLORO_DRIVER_CALL InitNetSev(void) {
    try {
        startNetworkService();
    } catch (...) {
    }
    return 0;
}

int TILLORO_DRIVER_CALL ConnectNetPortByIp(const char* ip, unsigned int port, int timeout) {
    if (!ip || port > 65535) return -1;
    return openPort(Transport::Network, [&] { return openNetwork(ip, port, timeout); });
}

int TILLORO_DRIVER_CALL WriteToNetPort(int handle, const char* bytes, int count) {
    return writePort(Transport::Network, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadFromNetPort(int handle, char* buffer, int size) {
    return readPort(Transport::Network, handle, buffer, size);
}

void TILLORO_DRIVER_CALL CloseNetPor(int handle) { closePort(Transport::Network, handle); }

void TILLORO_DRIVER_CALL CloseNetServ(void) {
    try {
        stopNetworkService();
    } catch (...) {
    }
}

int TILLORO_DRIVER_CALL OpenUsbByVidPid(int vendorId, int productId) {
    if (vendorId < 0 || vendorId > 0xFFFF || productId < 0 || productId > 0xFFFF) return -1;
    return openPort(Transport::Usb, [&] { return openUsbById(vendorId, productId); });
}

int TILLORO_DRIVER_CALL OpenUsb(void) {
    return openPort(Transport::Usb, [] { return openFirstUsbPrinter(); });
}

int TILLORO_DRIVER_CALL WriteUsb(int handle, const char* bytes, int count) {
    return writePort(Transport::Usb, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadUsb(int handle, char* buffer, int size) {
    return readPort(Transport::Usb, handle, buffer, size);
}

void TILLORO_DRIVER_CALL CloseUsb(int handle) { closePort(Transport::Usb, handle); }

int TILLORO_DRIVER_CALL OpenLptW(const wchar_t* port) {
    if (!port) return -1;
    return openPort(Transport::Parallel, [&] { return openParallel(port); });
}

int TILLORO_DRIVER_CALL OpenLptA(const char* port) {
    if (!port) return -1;
    return openPort(Transport::Parallel, [&] { return openParallel(port); });
}

int TILLORO_DRIVER_CALL WriteLpt(int handle, const char* bytes, int count) {
    return writePort(Transport::Parallel, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadLpt(int handle, char* buffer, int size) {
    return readPort(Transport::Parallel, handle, buffer, size);
}

void TILLORO_DRIVER_CALL CloseLpt(int handle) { closePort(Transport::Parallel, handle); }

int TILLORO_DRIVER_CALL OpenComA(const char* port, int baudRate) {
    if (!port) return -1;
    return openPort(Transport::Serial, [&] { return openSerial(port, baudRate); });
}

int TILLORO_DRIVER_CALL ReadCom(int handle, char* buffer, int size) {
    return readPort(Transport::Serial, handle, buffer, size);
}

int TILLORO_DRIVER_CALL WriteCom(int handle, const char* bytes, int count) {
    return writePort(Transport::Serial, handle, bytes, count);
}

void TILLORO_DRIVER_CALL CloseCom(int handle) { closePort(Transport::Serial, handle); }

}  // extern "C"

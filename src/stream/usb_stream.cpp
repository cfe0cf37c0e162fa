#include "TilloroStreams.h"
#include "handle_ops.h"

using tilloro::driverTable;

namespace {

// Opens both handles with the same driver call; a half-open device is never
// kept. The second open is made even when the first failed.
template <class OpenCall>
void openPair(TilloroUsb& stream, int& handle, int& ioHandle, OpenCall openCall) {
    if (handle >= 0) return;
    handle = openCall();
    ioHandle = openCall();
    if (handle < 0 || ioHandle < 0) stream.close();
}

}  // namespace

TilloroUsb::TilloroUsb() : handle(-1), ioHandle(-1) {}

TilloroUsb::~TilloroUsb() { TilloroUsb::close(); }

void TilloroUsb::open(int vendorId, int productId) {
    openPair(*this, handle, ioHandle, [&] {
        return tilloro::callDriver(driverTable().OpenUsbByVidPid, -1, vendorId, productId);
    });
}

void TilloroUsb::open() {
    openPair(*this, handle, ioHandle,
             [] { return tilloro::callDriver(driverTable().OpenUsb, -1); });
}

bool TilloroUsb::isOpen() { return handle >= 0; }

void TilloroUsb::close() {
    const auto closeUsb = driverTable().CloseUsb;
    if (handle >= 0) tilloro::callDriverIfPresent(closeUsb, handle);
    if (ioHandle >= 0 && closeUsb) {
        closeUsb(ioHandle);
        // Every read and write went through ioHandle: its close tells.
        tilloro::recordCloseResult(TILLORO_DRIVER_TRANSPORT_USB, ioHandle);
    }
    handle = -1;
    ioHandle = -1;
}

int TilloroUsb::write(const char* data, int length) {
    if (ioHandle < 0 || !data || length <= 0) return 0;
    return tilloro::transfer(driverTable().WriteUsb, ioHandle, data, length);
}

int TilloroUsb::read(char* buffer, int length) {
    if (handle < 0 || !buffer || length <= 0) return 0;
    return tilloro::transfer(driverTable().ReadUsb, ioHandle, buffer, length);
}

/*
 * Drives a USB printer through the driver's entries, holding two handles to the device for each
 * stream. openPair fills handle and ioHandle together and gives both up through close() if either
 * open fails, so after an open or a close they are both valid or both -1. Transfers use ioHandle
 * and pass their result to finishTransfer, as opens and closes pass theirs to finishOpen and
 * finishClose. The destructor closes whatever is still open.
 */
#include "../connection/printer_names.h"
#include "TilloroStreams.h"
#include "handle_ops.h"

using tilloro::driverTable;

namespace {

// Opens both handles with the same driver call; a half-open device is never
// kept. The second open is made even when the first failed. The outcome is
// recorded under the ioHandle, which carries every read and write.
template <class OpenCall>
void openPair(TilloroUsb& stream, int& handle, int& ioHandle, const char* entryName,
              bool entryPresent, int vendorId, int productId, OpenCall openCall) {
    // An open stream stays as it is: no driver call is made and no outcome recorded until close()
    // has run.
    if (handle >= 0) return;
    tilloro::diagnostics::Stopwatch watch;
    handle = openCall();
    ioHandle = openCall();
    // Must come before finishOpen: close() sets handle to -1, so the outcome passed on is -1 even
    // when only one of the two opens failed.
    if (handle < 0 || ioHandle < 0) stream.close();
    tilloro::connection::finishOpen(
        &stream, {TILLORO_DRIVER_TRANSPORT_USB, entryName, entryPresent, handle < 0 ? -1 : ioHandle},
        watch, [=] { return tilloro::connection::usbPrinter(vendorId, productId); });
}

}  // namespace

TilloroUsb::TilloroUsb() : handle(-1), ioHandle(-1) {}

TilloroUsb::~TilloroUsb() { TilloroUsb::close(); }

void TilloroUsb::open(int vendorId, int productId) {
    const auto open = driverTable().OpenUsbByVidPid;
    openPair(*this, handle, ioHandle, "OpenUsbByVidPid", open != nullptr, vendorId, productId,
             [&] { return tilloro::callDriver(open, -1, vendorId, productId); });
}

void TilloroUsb::open() {
    const auto open = driverTable().OpenUsb;
    // This open names no device, so -1 and -1 stand in for the ids when the printer is named.
    openPair(*this, handle, ioHandle, "OpenUsb", open != nullptr, -1, -1,
             [&] { return tilloro::callDriver(open, -1); });
}

bool TilloroUsb::isOpen() { return handle >= 0; }

void TilloroUsb::close() {
    const auto closeUsb = driverTable().CloseUsb;
    tilloro::diagnostics::Stopwatch watch;
    const std::string what = tilloro::connection::beginClose(this);
    if (handle >= 0) tilloro::callDriverIfPresent(closeUsb, handle);
    if (ioHandle >= 0 && closeUsb) {
        closeUsb(ioHandle);
        // Every read and write went through ioHandle: its close tells.
        tilloro::connection::finishClose(TILLORO_DRIVER_TRANSPORT_USB, ioHandle, what, watch);
    }
    // With both at -1, a second close, such as the destructor's after an explicit one, calls no
    // driver entry.
    handle = -1;
    ioHandle = -1;
}

int TilloroUsb::write(const char* data, int length) {
    const auto entry = driverTable().WriteUsb;
    // A closed stream, null data or a length of zero or less gives 0 without reaching the driver;
    // finishTransfer still runs and sees the same arguments.
    const int result = ioHandle < 0 || !data || length <= 0
                           ? 0
                           : tilloro::connection::writeThrough(this, data, length, [&] {
                                 return tilloro::callDriver(entry, 0, ioHandle, data, length);
                             });
    return tilloro::connection::finishTransfer(this, TILLORO_DRIVER_TRANSPORT_USB, false,
                                               entry != nullptr, data, length, result);
}

int TilloroUsb::read(char* buffer, int length) {
    const auto entry = driverTable().ReadUsb;
    const int result = handle < 0 || !buffer || length <= 0
                           ? 0
                           : tilloro::connection::readThrough(this, buffer, length, [&] {
                                 return tilloro::callDriver(entry, 0, ioHandle, buffer, length);
                             });
    return tilloro::connection::finishTransfer(this, TILLORO_DRIVER_TRANSPORT_USB, true,
                                               entry != nullptr, buffer, length, result);
}

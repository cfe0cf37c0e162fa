/*
 * Carries a printer stream over one driver handle opened from an address, and passes the result of
 * each driver call to the connection functions, which record the error. An open enters the stream
 * in the connection table; close and abandon both take it out with beginClose, then clear handle_,
 * then call the driver. A print queue goes its own way: it is never read, its close reports on a
 * job, and that job can be withdrawn.
 */
#include "address_stream.h"

#include <vector>

#include "../driver/driver_table.h"
#include "TilloroApi.h"
#include "connection.h"
#include "replies.h"

namespace tilloro {

namespace {

// The printer the address names, as the driver names it; the address
// itself when the driver cannot say.
std::string describe(const std::string& address) {
    const auto entry = driverExtensions().DescribeAddress;
    std::vector<char> name(128);
    int length = entry(address.c_str(), name.data(), static_cast<int>(name.size()));
    // The length excludes the terminator, so 128 or more did not fit the first buffer: an answer
    // of 200 leads to a second call with 201 bytes.
    if (length >= static_cast<int>(name.size())) {
        name.resize(static_cast<size_t>(length) + 1);
        length = entry(address.c_str(), name.data(), static_cast<int>(name.size()));
    }
    // A second answer that still does not fit is refused here too, so the string below never reads
    // past the buffer.
    if (length <= 0 || length >= static_cast<int>(name.size())) return "printer " + address;
    return std::string(name.data(), static_cast<size_t>(length));
}

}  // namespace

bool driverOpensAddresses() {
    const DriverExtensions& ext = driverExtensions();
    return ext.OpenAddress && ext.WriteStream && ext.ReadStream && ext.CloseStream &&
           ext.DescribeAddress;
}

AddressStream::~AddressStream() { AddressStream::close(); }

void AddressStream::open(const std::string& address, int transport) {
    if (handle_ >= 0) return;
    diagnostics::Stopwatch watch;
    transport_ = transport;
    const bool present = driverOpensAddresses();
    // Named first: every entry call, DescribeAddress too, sets the
    // driver's last error, which must be the open's when it fails.
    std::string what;
    try {
        what = present ? describe(address) : "printer " + address;
    } catch (...) {
        // A name that cannot be made does not stop the open; nameOf then says "the printer".
        what.clear();
    }
    handle_ = present ? driverExtensions().OpenAddress(address.c_str(), 0) : -1;
    if (handle_ < 0) handle_ = -1;
    connection::finishOpenAs(this, {transport, "OpenAddress", present, handle_}, watch, what);
}

bool AddressStream::isOpen() { return handle_ >= 0; }

void AddressStream::close() {
    if (handle_ < 0) return;
    diagnostics::Stopwatch watch;
    // beginClose ends the status watch, which still uses the stream, so handle_ must stay valid
    // until it returns.
    const std::string what = connection::beginClose(this);
    const int closing = handle_;
    handle_ = -1;
    const bool ok = driverExtensions().CloseStream(closing) == 0;
    try {
        if (transport_ == TILLORO_DRIVER_TRANSPORT_QUEUE) {
            connection::finishJob(ok, what);
        } else {
            connection::finishReportedClose(
                ok, "the printer driver could not confirm that " + what +
                        " took everything at the close (it gives no reason)");
        }
    } catch (...) {
        diagnostics::setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
    if (!what.empty()) diagnostics::debugLog("closed %s (%.1f ms)", what.c_str(), watch.elapsedMs());
}

void AddressStream::abandon() {
    const auto withdraw = driverExtensions().AbandonQueue;
    if (handle_ < 0 || transport_ != TILLORO_DRIVER_TRANSPORT_QUEUE || !withdraw) {
        const bool queue = handle_ >= 0 && transport_ == TILLORO_DRIVER_TRANSPORT_QUEUE;
        // Taken before close(), which removes the name from the table.
        const std::string what = queue ? connection::nameOf(this) : std::string();
        close();
        // Recorded after close(), so the last error says that the job was handed over, not how the
        // close went.
        if (queue) connection::finishWithdrawal(false, -1, what);
        return;
    }
    const std::string what = connection::beginClose(this);
    const int closing = handle_;
    handle_ = -1;
    connection::finishWithdrawal(true, withdraw(closing) == 0 ? 0 : -1, what);
}

int AddressStream::write(const char* data, int length) {
    // A closed stream gives 0 without a driver call: finishTransfer takes 0 of 5 bytes as short,
    // but 0 of 0 as complete.
    const int result = handle_ < 0 ? 0 : connection::writeThrough(this, data, length, [&] {
        return driverExtensions().WriteStream(handle_, data, length);
    });
    // The entry counts as present because open() gives a handle only when the driver has all five.
    return connection::finishTransfer(this, transport_, false, true, data, length, result);
}

int AddressStream::read(char* buffer, int length) {
    const bool readable = handle_ >= 0 && transport_ != TILLORO_DRIVER_TRANSPORT_QUEUE;
    const int result = readable ? connection::readThrough(this, buffer, length, [&] {
        return driverExtensions().ReadStream(handle_, buffer, length, -1);
    }) : -1;
    return connection::finishTransfer(this, transport_, true, true, buffer, length, result);
}

}  // namespace tilloro

// A stream opened by its printer address alone, through the driver's
// address entries ("OpenAddress", "WriteStream", "ReadStream",
// "CloseStream", "DescribeAddress"; TilloroDriverOptional.h), whatever its
// transport. Printer addresses open this way whenever the bound driver has
// all five; the stream classes' per-transport opens are the path for
// drivers without them.
#pragma once

#include <string>

#include "TilloroStreams.h"

namespace tilloro {

// Whether the bound driver has all five address entries.
bool driverOpensAddresses();

class AddressStream final : public TilloroStream {
public:
    AddressStream() = default;
    ~AddressStream() override;

    // Opens the printer at address (UTF-8), whose transport
    // (TILLORO_DRIVER_TRANSPORT_...) its scheme names, with the address's
    // own timeout; records the outcome. Does nothing if already open.
    void open(const std::string& address, int transport);

    bool isOpen() override;
    // Closes through "CloseStream" and records how the close went.
    void close() override;
    int write(const char* data, int length) override;
    // Waits up to the stream's I/O timeout for the first byte; a print
    // queue cannot be read (-1 without a driver call).
    int read(char* buffer, int length) override;

    // A print queue's job withdrawn instead of ended ("AbandonQueue");
    // any other stream closes as with close().
    void abandon();

private:
    int handle_ = -1;
    int transport_ = 0;
};

}  // namespace tilloro

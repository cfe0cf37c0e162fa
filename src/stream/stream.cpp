#include "TilloroStreams.h"

#include "../driver/driver_table.h"

TilloroStream::TilloroStream() {
    // A failed binding does not affect construction: the stream's opens fail.
    if (!tilloro::driverBound()) tilloro::bindDefaultDriver();
}

TilloroStream::~TilloroStream() = default;

#include "TilloroStreams.h"

#include "../connection/connection.h"
#include "../driver/driver_table.h"

TilloroStream::TilloroStream() {
    // A failed binding does not affect construction: the stream's opens fail.
    if (!tilloro::driverBound()) tilloro::bindDefaultDriver();
}

TilloroStream::~TilloroStream() = default;

bool TilloroStream::closeChecked() {
    // Every close of ours reports its outcome to the connection.
    tilloro::connection::resetCloseOutcome();
    close();
    return !tilloro::connection::lastCloseFailed();
}

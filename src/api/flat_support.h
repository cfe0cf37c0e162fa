// Inside the flat interface: what the flat functions share. The streams
// record the outcome of every open, read, write and close themselves
// (connection/connection.h), so a flat open only makes the stream, opens
// it as the class's own open does and hands it out when it is open.
#pragma once

#include <memory>
#include <string>

#include "../connection/connection.h"
#include "../connection/printer_names.h"
#include "../diagnostics/debug_log.h"
#include "../diagnostics/last_error.h"
#include "../driver/driver_table.h"
#include "TilloroEx.h"

namespace tilloro::flat {

using namespace tilloro::diagnostics;
using tilloro::connection::networkPrinter;
using tilloro::connection::recordDriverReason;
using tilloro::connection::text;

// A new Stream, opened by open(stream); the stream when it is open, else
// null (the stream destroyed, its open's reason recorded). Memory running
// out gives null and TL_ERROR_OUT_OF_MEMORY.
template <class Stream, class Open>
StreamHandle openStream(Open open) noexcept {
    try {
        std::unique_ptr<Stream> stream(new Stream);
        open(*stream);
        return stream->isOpen() ? stream.release() : nullptr;
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        connection::recordOpenRefused(TL_ERROR_OUT_OF_MEMORY, "out of memory opening a printer");
        return nullptr;
    }
}

// Opens a print queue stream on name (UTF-8), for TlOpenQueueA/W and
// "queue:" addresses.
StreamHandle openQueue(const std::string& name, int timeoutMs) noexcept;

}  // namespace tilloro::flat

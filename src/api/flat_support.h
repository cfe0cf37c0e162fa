// Inside the flat interface: the bookkeeping behind the error reasons,
// shared by the fourteen functions and the ones added beside them
// (printer addresses, status).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "../diagnostics/debug_log.h"
#include "../diagnostics/last_error.h"
#include "../driver/driver_table.h"
#include "TilloroEx.h"

namespace tilloro::flat {

using namespace tilloro::diagnostics;

// What a flat open made, for the messages of its later reads and writes.
struct Opened {
    std::string what;         // "serial port COM1"
    bool hasRead = false;     // whether the driver has the transport's
    bool hasWrite = false;    // read and write entries
    bool writeOnly = false;   // a print queue: reads are refused
};

// The streams the flat opens handed out, with what they are; guarded by
// openedMutex.
extern std::mutex openedMutex;
std::unordered_map<const TilloroStream*, Opened>& openedStreams();

// Text for messages: "(null)" for a null pointer, wide text converted.
std::string text(const char* s);
std::string text(const wchar_t* s);
std::string hex4(int value);
std::string networkPrinter(const char* ip, unsigned short port);

// The driver's own reason for its last failure on this thread, recorded as
// the last error when it offers one; false otherwise.
bool recordDriverReason();

// Records why an open of `what`, through the named entry, failed.
void recordOpenFailure(const std::string& what, bool entryPresent, const char* entry);

// Which of a transport's entries the bound driver has.
struct Entries {
    const char* openName;
    bool open;
    bool read;
    bool write;
    bool writeOnly = false;
};

Entries serialEntries(const char* openName, bool open);
Entries parallelEntries(const char* openName, bool open);
Entries networkEntries();
Entries usbEntries(const char* openName, bool open);
Entries queueEntries();

// Opens a print queue stream on name (UTF-8), for TlOpenQueueA/W and
// "queue:" addresses.
StreamHandle openQueue(const std::string& name, int timeoutMs) noexcept;

// Ends the job of a print queue stream that TlClose is closing: clears the
// error when the spooler took the job, records why otherwise.
void finishQueue(TilloroQueue& queue, const std::string& what) noexcept;

// Withdraws the job of a print queue stream that TlAbandon is closing:
// clears the error when nothing of it will print, records why otherwise.
void abandonQueue(TilloroQueue& queue, const std::string& what) noexcept;

// Forgets a stream the flat opens handed out; what it was ("" when it was
// not one of theirs).
std::string forgetOpened(const TilloroStream* stream);

// entries() is asked after the stream's construction has bound the driver.
// describe() names the printer for messages; it is called only when one is
// needed, after the open.
template <class Stream, class Describe, class EntriesOf, class Open>
StreamHandle openStream(Describe describe, EntriesOf entries, Open open) noexcept {
    Stopwatch watch;
    std::string what;
    try {
        std::unique_ptr<Stream> stream(new Stream);
        const Entries has = entries();
        open(*stream);
        what = describe();
        if (!stream->isOpen()) {
            recordOpenFailure(what, has.open, has.openName);
            debugLogFailure("open %s failed: %s (%.1f ms)", what.c_str(), lastErrorMessage(),
                            watch.elapsedMs());
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(openedMutex);
            openedStreams()[stream.get()] = Opened{what, has.read, has.write, has.writeOnly};
        }
        clearError();
        debugLog("opened %s (%.1f ms)", what.c_str(), watch.elapsedMs());
        return stream.release();
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        try {
            setError(TL_ERROR_OUT_OF_MEMORY, "out of memory opening " + what);
        } catch (...) {
        }
        debugLogFailure("open %s failed: out of memory", what.empty() ? "a printer" : what.c_str());
        return nullptr;
    }
}

// Records why a read or write on stream fell short (recordTransfer).
void recordShortTransfer(TilloroStream* stream, bool reading, const char* buffer, int length,
                         int result) noexcept;

// After a read or write on stream returned result for a request of length
// bytes: clears the error or records why it fell short. The complete case
// is inline: it runs on every call.
inline void recordTransfer(TilloroStream* stream, bool reading, const char* buffer, int length,
                           int result) noexcept {
    const bool complete = reading ? (result > 0 || (length == 0 && result == 0))
                                  : (result == length && length >= 0);
    if (complete) {
        clearError();
        return;
    }
    recordShortTransfer(stream, reading, buffer, length, result);
}

}  // namespace tilloro::flat

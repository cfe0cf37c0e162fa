// One connection to a printer, whichever surface opened it: the stream
// classes and the flat functions go through these same steps, so both
// record the same per-thread reason (TlLastError/TlLastErrorMessage) for
// every open, read, write and close, and log the same lines.
//
// A stream object holds only its driver handle(s); what else is known of
// an open stream (its transport, the handle its reads and writes use, the
// printer's name for messages) is kept in the table of open streams here,
// entered by the stream's own open and removed by its own close.
#pragma once

#include <memory>
#include <string>

#include "../diagnostics/debug_log.h"
#include "../diagnostics/last_error.h"
#include "TilloroStreams.h"

namespace tilloro::connection {

struct Replies;  // replies.h

// What is known of an open stream beside its handle(s).
struct Link {
    int transport = 0;  // TILLORO_DRIVER_TRANSPORT_..., 0: not open (or not one of ours)
    int handle = -1;    // the handle its reads and writes use
    std::string what;   // the printer as messages name it: "serial port COM1"
    std::shared_ptr<Replies> replies;  // its response reader; none for a print queue
};

// What the table knows of stream; transport 0 when it is not open.
Link linkOf(const TilloroStream* stream) noexcept;

// The name of the printer of an open stream, "the printer" otherwise.
std::string nameOf(const TilloroStream* stream);

// How an open went, as the stream saw it: the entry it called and whether
// the driver library has it, and the handle that came back.
struct OpenAttempt {
    int transport;
    const char* entry;  // "ConnectNetPortByIp"
    bool entryPresent;
    int handle;  // the one reads and writes use; negative: the open failed
};

// After a stream's open: on success enters stream in the table under the
// name what() gives and clears the error; on failure records why. Logs
// either way. what() is called once, after the driver call.
template <class Describe>
void finishOpen(const TilloroStream* stream, const OpenAttempt& attempt,
                const diagnostics::Stopwatch& watch, Describe what) noexcept;

// The same with the name already made.
void finishOpenAs(const TilloroStream* stream, const OpenAttempt& attempt,
                  const diagnostics::Stopwatch& watch, const std::string& what) noexcept;

// Records that an open could not be made at all (the name could not be
// converted, memory ran out): code and message as given.
void recordOpenRefused(int code, const std::string& message) noexcept;

// Records why a read (reading) or write of length bytes on stream, of
// transport, returned result when that is short of what was asked.
// entryPresent: whether the driver library has the entry the stream
// called.
void recordShortTransfer(const TilloroStream* stream, int transport, bool reading,
                         bool entryPresent, const char* buffer, int length, int result) noexcept;

// After a read or write: clears the error, or records why it fell short.
// The complete case is inline: it runs on every call.
inline int finishTransfer(const TilloroStream* stream, int transport, bool reading,
                          bool entryPresent, const char* buffer, int length, int result) noexcept {
    const bool complete = reading ? (result > 0 || (length == 0 && result == 0))
                                  : (result == length && length >= 0);
    if (complete)
        diagnostics::clearError();
    else
        recordShortTransfer(stream, transport, reading, entryPresent, buffer, length, result);
    return result;
}

// Removes stream from the table before its driver handle is closed; the
// name it had ("" when it was not open), for the close's log line.
std::string beginClose(const TilloroStream* stream) noexcept;

// After the close entry of an open handle of transport: records what the
// driver says of the close (its optional "CloseResult"): cleared when the
// printer took everything, the driver's reason when that could not be
// confirmed; a driver that cannot say leaves the error as it was. Logs the
// close of what. Returns false when the close was reported as failed.
bool finishClose(int transport, int handle, const std::string& what,
                 const diagnostics::Stopwatch& watch) noexcept;

// After a close whose entry reports its outcome itself (a print queue's
// "CloseQueue", an address stream's "CloseStream"): clears the error when
// ok, else records the driver's reason or, when it gives none, noReason.
void finishReportedClose(bool ok, const std::string& noReason) noexcept;

// After a print queue's job was ended ("CloseQueue", or "CloseStream" of
// a queue): cleared when the spooler took it, why not otherwise. Logs it.
void finishJob(bool submitted, const std::string& what) noexcept;

// After a print queue's job was withdrawn: result is what "AbandonQueue"
// gave (0 or -1); canWithdraw false when the driver lacks it and the job
// was handed over instead. Cleared when nothing of it will print, why not
// otherwise. Logs it.
void finishWithdrawal(bool canWithdraw, int result, const std::string& what) noexcept;

// Whether the calling thread's last close was reported as failed, for
// TilloroStream::closeChecked(); reset by resetCloseOutcome().
bool lastCloseFailed() noexcept;
void resetCloseOutcome() noexcept;

// The driver's own reason for its last failure on this thread, recorded as
// the last error when it offers one; false otherwise.
bool recordDriverReason() noexcept;

template <class Describe>
void finishOpen(const TilloroStream* stream, const OpenAttempt& attempt,
                const diagnostics::Stopwatch& watch, Describe what) noexcept {
    try {
        finishOpenAs(stream, attempt, watch, what());
    } catch (...) {
        finishOpenAs(stream, attempt, watch, std::string());
    }
}

}  // namespace tilloro::connection

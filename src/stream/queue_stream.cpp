/*
 * Sends a print job to a queue through the driver's optional entries. An open begins the job,
 * writes add to it, and finish() submits it or abandon() withdraws it; either way the handle
 * becomes -1 and the job is over. The destructor picks one of the two for a job still open.
 */
#include <exception>
#include <string>

#include "../connection/connection.h"
#include "../driver/driver_table.h"
#include "../platform/library.h"
#include "../connection/printer_names.h"
#include "text.h"
#include "TilloroApi.h"
#include "TilloroStreams.h"

using tilloro::driverExtensions;
using namespace tilloro::diagnostics;

namespace {

// A job is begun only with all three entries, so one that was begun can
// always be ended; the entry first missing is the one named.
const char* missingQueueEntry() {
    // Tested in the order open, write, close, so a driver that lacks both WriteQueue and
    // CloseQueue is reported as lacking WriteQueue. Null means all three are there.
    const tilloro::DriverExtensions& ext = driverExtensions();
    return !ext.OpenQueue ? "OpenQueue" : !ext.WriteQueue ? "WriteQueue"
                                      : !ext.CloseQueue ? "CloseQueue" : nullptr;
}

}  // namespace

TilloroQueue::TilloroQueue() : handle(-1) {}

TilloroQueue::~TilloroQueue() {
    // Destroyed by an exception, the job is most likely incomplete: a
    // receipt cut short must not print.
    if (tilloro::platform::uncaughtExceptions() > 0) {
        // Called by class name, because a destructor cannot reach an override in a derived class.
        TilloroQueue::abandon();
    } else {
        TilloroQueue::finish();
    }
}

void TilloroQueue::open(const char* queueName, int timeout) {
    // A job already begun stays as it is: its handle is not overwritten, and no new outcome is
    // recorded.
    if (handle >= 0) return;
    Stopwatch watch;
    const char* missing = missingQueueEntry();
    handle = missing ? -1 : driverExtensions().OpenQueue(queueName, timeout);
    // Any negative result becomes -1, the one value for closed.
    if (handle < 0) handle = -1;
    tilloro::connection::finishOpen(
        this, {TILLORO_DRIVER_TRANSPORT_QUEUE, missing ? missing : "OpenQueue", !missing, handle},
        watch, [queueName] { return tilloro::connection::printQueue(queueName ? queueName : "(null)"); });
}

void TilloroQueue::open(const wchar_t* queueName, int timeout) {
    // The narrow open takes over a null name, which messages then show as "(null)".
    if (!queueName) {
        open(static_cast<const char*>(nullptr), timeout);
        return;
    }
    // UTF-8, as the driver's queue entries take it; a name that is no text
    // opens nothing.
    std::string converted;
    std::string why;
    // The refusal below is recorded only while no job is open, which matches the narrow open doing
    // nothing during a job.
    if (tilloro::platform::toUtf8(queueName, converted, why)) {
        open(converted.c_str(), timeout);
    } else if (handle < 0) {
        tilloro::connection::recordOpenRefused(
            TL_ERROR_BAD_ARGUMENT, "the print queue name \"" + tilloro::platform::displayText(queueName) +
                                       "\" is not valid text (" + why + ")");
    }
}

bool TilloroQueue::isOpen() { return handle >= 0; }

void TilloroQueue::close() { finish(); }

// Returns 0 when the driver accepted the job, and -1 when it did not or when no job was open.
int TilloroQueue::finish() {
    if (handle < 0) return -1;
    Stopwatch watch;
    const std::string what = tilloro::connection::beginClose(this);
    const int closing = handle;
    // Cleared before the driver is called, so even a failed close leaves the stream closed and the
    // handle is not used again.
    handle = -1;
    const bool submitted = driverExtensions().CloseQueue(closing) == 0;
    tilloro::connection::finishJob(submitted, what);
    if (!what.empty()) debugLog("closed %s (%.1f ms)", what.c_str(), watch.elapsedMs());
    return submitted ? 0 : -1;
}

int TilloroQueue::abandon() {
    if (handle < 0) return -1;
    Stopwatch watch;
    const std::string what = tilloro::connection::beginClose(this);
    const int closing = handle;
    handle = -1;
    const tilloro::DriverExtensions& ext = driverExtensions();
    // Stays -1 when the driver has no AbandonQueue. The job is then closed in the ordinary way,
    // and the caller learns that it was not withdrawn.
    int result = -1;
    if (ext.AbandonQueue)
        result = ext.AbandonQueue(closing) == 0 ? 0 : -1;
    else
        ext.CloseQueue(closing);  // the handle must not stay open in the driver
    tilloro::connection::finishWithdrawal(ext.AbandonQueue != nullptr, result, what);
    if (!what.empty()) debugLog("closed %s (%.1f ms)", what.c_str(), watch.elapsedMs());
    return result;
}

int TilloroQueue::write(const char* data, int length) {
    // A closed stream, a null buffer or a length of 0 or less counts as 0 bytes without calling
    // the driver, but the outcome is still recorded.
    const int result = handle < 0 || !data || length <= 0
                           ? 0
                           : driverExtensions().WriteQueue(handle, data, length);
    return tilloro::connection::finishTransfer(this, TILLORO_DRIVER_TRANSPORT_QUEUE, false, true,
                                               data, length, result);
}

// A queue has nothing to read: the result passed on is -1 whatever the buffer, and the driver is
// not called.
int TilloroQueue::read(char* buffer, int length) {
    return tilloro::connection::finishTransfer(this, TILLORO_DRIVER_TRANSPORT_QUEUE, true, true,
                                               buffer, length, -1);
}

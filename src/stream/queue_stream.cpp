#include <exception>
#include <string>

#include "../driver/driver_table.h"
#include "text.h"
#include "TilloroStreams.h"

using tilloro::driverExtensions;

namespace {

// A job is begun only with all three entries, so one that was begun can
// always be ended.
bool hasQueueEntries() {
    const tilloro::DriverExtensions& ext = driverExtensions();
    return ext.OpenQueue && ext.WriteQueue && ext.CloseQueue;
}

}  // namespace

TilloroQueue::TilloroQueue() : handle(-1) {}

TilloroQueue::~TilloroQueue() {
    // Destroyed by an exception, the job is most likely incomplete: a
    // receipt cut short must not print.
    if (std::uncaught_exceptions() > 0) {
        TilloroQueue::abandon();
    } else {
        TilloroQueue::finish();
    }
}

void TilloroQueue::open(const char* queueName, int timeout) {
    if (handle >= 0 || !hasQueueEntries()) return;
    handle = driverExtensions().OpenQueue(queueName, timeout);
    if (handle < 0) handle = -1;
}

void TilloroQueue::open(const wchar_t* queueName, int timeout) {
    if (!queueName) {
        open(static_cast<const char*>(nullptr), timeout);
        return;
    }
    // UTF-8, as the driver's queue entries take it; a name that is no text
    // opens nothing.
    std::string converted;
    std::string why;
    if (tilloro::platform::toUtf8(queueName, converted, why)) open(converted.c_str(), timeout);
}

bool TilloroQueue::isOpen() { return handle >= 0; }

void TilloroQueue::close() { finish(); }

int TilloroQueue::finish() {
    if (handle < 0) return -1;
    const int closing = handle;
    handle = -1;
    return driverExtensions().CloseQueue(closing) == 0 ? 0 : -1;
}

int TilloroQueue::abandon() {
    if (handle < 0) return -1;
    const int closing = handle;
    handle = -1;
    const tilloro::DriverExtensions& ext = driverExtensions();
    if (!ext.AbandonQueue) {
        ext.CloseQueue(closing);  // the handle must not stay open in the driver
        return -1;
    }
    return ext.AbandonQueue(closing) == 0 ? 0 : -1;
}

int TilloroQueue::write(const char* data, int length) {
    if (handle < 0 || !data || length <= 0) return 0;
    return driverExtensions().WriteQueue(handle, data, length);
}

int TilloroQueue::read(char*, int) { return -1; }

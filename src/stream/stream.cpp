#include "TilloroStreams.h"

#include <string>

#include "TilloroApi.h"

#include "../diagnostics/last_error.h"
#include "../driver/driver_table.h"
#include "handle_ops.h"

namespace {

// Whether the calling thread's last close could not confirm that the
// printer took everything, for closeChecked().
thread_local bool lastCloseFailed = false;

}  // namespace

namespace tilloro {

namespace {

// Records the driver's reason for a close that could not confirm the job.
void recordCloseFailure() noexcept {
    const DriverExtensions& ext = driverExtensions();
    char reason[512] = {};
    const int code = ext.GetLastErrorInfo ? ext.GetLastErrorInfo(reason, sizeof reason) : 0;
    reason[sizeof reason - 1] = '\0';
    try {
        diagnostics::setError(code > TL_ERROR_NONE ? code : TL_ERROR_DRIVER_FAILED,
                              *reason ? std::string(reason)
                                      : "the printer driver could not confirm that the printer "
                                        "(or spooler) took everything at the close (it gives no "
                                        "reason)");
    } catch (...) {
        diagnostics::setError(TL_ERROR_DRIVER_FAILED, std::string());
    }
}

}  // namespace

void recordCloseResult(int transport, int handle) noexcept {
    const DriverExtensions& ext = driverExtensions();
    if (!ext.CloseResult) return;
    const int result = ext.CloseResult(transport, handle);
    if (result == 1) return;  // the driver knows nothing of this close
    lastCloseFailed = result != 0;
    if (lastCloseFailed)
        recordCloseFailure();
    else
        diagnostics::clearError();
}

}  // namespace tilloro

TilloroStream::TilloroStream() {
    // A failed binding does not affect construction: the stream's opens fail.
    if (!tilloro::driverBound()) tilloro::bindDefaultDriver();
}

TilloroStream::~TilloroStream() = default;

bool TilloroStream::closeChecked() {
    if (auto* queue = dynamic_cast<TilloroQueue*>(this)) {
        if (!queue->isOpen()) return true;
        const bool submitted = queue->finish() == 0;
        if (!submitted) tilloro::recordCloseFailure();
        return submitted;
    }
    lastCloseFailed = false;
    close();
    return !lastCloseFailed;
}

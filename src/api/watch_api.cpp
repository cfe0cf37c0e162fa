// TlWatchStatus and TlUnwatchStatus: the flat face of a status watch
// (status/status_watch.h).
#include <memory>
#include <string>

#include "../status/status_watch.h"
#include "flat_support.h"

using namespace tilloro::flat;

// The caller holds this wrapper and not the watch itself, so TlUnwatchStatus can delete the handle
// while a shared_ptr still keeps the watch.
struct TlStatusWatch {
    std::shared_ptr<tilloro::status::StatusWatch> watch;
};

extern "C" {

TlStatusWatch* TILLORO_CALL TlWatchStatus(StreamHandle stream, int kinds, TlStatusCallback callback, void* user) {
    try {
        if (!stream) {
            setError(TL_ERROR_BAD_ARGUMENT, "cannot watch the status: the stream is NULL");
            return nullptr;
        }
        // Allocated before the watch starts, so a failed allocation cannot leave a running watch
        // without a handle.
        std::unique_ptr<TlStatusWatch> handle(new TlStatusWatch);
        handle->watch = tilloro::status::StatusWatch::start(*stream, kinds, callback, user);
        if (!handle->watch) return nullptr;
        debugLog("watching the status of %s", tilloro::connection::nameOf(stream).c_str());
        return handle.release();
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return nullptr;
    }
}

void TILLORO_CALL TlUnwatchStatus(TlStatusWatch* handle) {
    if (!handle) return;
    try {
        std::shared_ptr<tilloro::status::StatusWatch> watch = std::move(handle->watch);
        delete handle;
        if (!watch) return;
        // On the watch's own thread, the local reference goes away at return while that thread is
        // still running, so the watch is given a reference to itself before it ends.
        if (watch->onWatchThread()) watch->keepAliveUntilThreadEnds(watch);
        watch->end(false);
    } catch (...) {
    }
}

}  // extern "C"

// The spool's flat functions (TilloroSpool.h) over tilloro::spool::Spool.
#include <cstring>
#include <string>

#include "../diagnostics/last_error.h"
#include "TilloroSpool.h"
#include "spool.h"

// Gives the spool a C interface: a handle owns the C++ Spool, and the entry points forward to it
// inside guarded, so an exception becomes the function's failure value and not a throw into C
// code. Failures go to the last error through setError, and a call that succeeds clears it.
// Listing works by index: index 0 takes a fresh copy into the handle, and later indexes read that
// copy under mutex. Returned text lives in a buffer of the calling thread.
struct TlSpool {
    std::unique_ptr<tilloro::spool::Spool> spool;
    std::mutex mutex;                   // the listing below
    std::vector<tilloro::spool::Job> listed;  // TlSpoolJobAt's last reading
    std::vector<std::string> problems;
};

namespace {

using namespace tilloro::diagnostics;

// One buffer per thread, shared by TlSpoolReason and TlSpoolProblem for all handles: a returned
// pointer holds only until the next of these calls on the same thread that returns text.
thread_local std::string returnedText;

const char* returned(const std::string& text) {
    returnedText = text;
    return returnedText.c_str();
}

// Cuts to 31 characters and adds the terminator, so out needs 32 bytes: a 40-character id would
// leave 31 of them and a null at out[31]. A null out skips the copy.
void copyId(const std::string& id, char* out) {
    if (!out) return;
    const size_t n = id.size() < 31 ? id.size() : 31;
    std::memcpy(out, id.data(), n);
    out[n] = '\0';
}

bool noSpool(const TlSpool* spool) {
    if (spool) return false;
    setError(TL_ERROR_BAD_ARGUMENT, "the spool is NULL");
    return true;
}

bool noId(const char* id) {
    if (id) return false;
    setError(TL_ERROR_BAD_ARGUMENT, "the job id is NULL");
    return true;
}

// Runs f, turning an escaping exception into result with a reason.
template <class R, class F>
R guarded(R result, F f) noexcept {
    // bad_alloc is caught before std::exception, its base class, or running out of memory would be
    // reported as TL_ERROR_IO.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        setError(TL_ERROR_OUT_OF_MEMORY, "out of memory in the spool");
    } catch (const std::exception& e) {
        setError(TL_ERROR_IO, std::string("spool: ") + e.what());
    } catch (...) {
        setError(TL_ERROR_IO, "spool: an unexpected failure");
    }
    return result;
}

int notInSpool(const char* id) {
    setError(TL_ERROR_NOT_FOUND, std::string("no job ") + id + " in the spool");
    return -1;
}

}  // namespace

extern "C" {

TlSpool* TILLORO_CALL TlSpoolOpen(const char* directory, const char* address, int delivery) {
    return guarded<TlSpool*>(nullptr, [&]() -> TlSpool* {
        int code = 0;
        std::string error;
        // Owned here until release, so a failed or throwing open frees the handle too.
        std::unique_ptr<TlSpool> spool(new TlSpool);
        spool->spool = tilloro::spool::Spool::open(directory ? directory : "", address ? address : "", delivery,
                                                   code, error);
        if (!spool->spool) {
            setError(code, error);
            return nullptr;
        }
        clearError();
        return spool.release();
    });
}

int TILLORO_CALL TlSpoolSubmit(TlSpool* spool, const void* data, int length, char id[32]) {
    return guarded(0, [&] {
        if (noSpool(spool)) return 0;
        if (!data || length <= 0) {
            setError(TL_ERROR_BAD_ARGUMENT, "a job needs bytes (data NULL or length <= 0)");
            return 0;
        }
        std::string made;
        std::string error;
        // Built from pointer and length, so zero bytes inside the receipt are kept.
        if (!spool->spool->submit(std::string(static_cast<const char*>(data), static_cast<size_t>(length)), made,
                                  error)) {
            setError(TL_ERROR_IO, "the job was not stored: " + error);
            return 0;
        }
        copyId(made, id);
        clearError();
        return 1;
    });
}

int TILLORO_CALL TlSpoolState(TlSpool* spool, const char* id) {
    return guarded(-1, [&] {
        if (noSpool(spool) || noId(id)) return -1;
        const int state = spool->spool->state(id);
        if (state < 0) return notInSpool(id);
        clearError();
        return state;
    });
}

int TILLORO_CALL TlSpoolResolve(TlSpool* spool, const char* id, int how) {
    return guarded(-1, [&] {
        if (noSpool(spool) || noId(id)) return -1;
        std::string error;
        const int done = spool->spool->resolve(id, how, error);
        if (done == 1) clearError();
        else setError(done == 0 ? TL_ERROR_BUSY : TL_ERROR_BAD_ARGUMENT, error);
        return done;
    });
}

int TILLORO_CALL TlSpoolWait(TlSpool* spool, const char* id, int timeoutMs) {
    return guarded(-1, [&] {
        if (noSpool(spool) || noId(id)) return -1;
        const int state = spool->spool->wait(id, timeoutMs);
        if (state < 0) return notInSpool(id);
        // A job still waiting is no failure value: its state is returned as usual, and only the
        // last error tells of the timeout.
        if (state == TL_JOB_QUEUED || state == TL_JOB_SENDING)
            setError(TL_ERROR_TIMED_OUT, std::string("job ") + id + " not sent within " + std::to_string(timeoutMs) + " ms");
        else
            clearError();
        return state;
    });
}

void TILLORO_CALL TlSpoolClose(TlSpool* spool) {
    guarded(0, [&] {
        // Deleting null does nothing, so closing a NULL spool is allowed.
        delete spool;
        return 0;
    });
}

int TILLORO_CALL TlSpoolJobAt(TlSpool* spool, int index, char* id) {
    return guarded(-1, [&] {
        if (noSpool(spool)) return -1;
        std::lock_guard<std::mutex> hold(spool->mutex);
        // Walk from 0 upwards until -1: with 3 jobs, 0 to 2 give their states as they were read at
        // index 0, and 3 gives -1. A thread starting again at 0 replaces the listing for others
        // walking the same handle.
        if (index == 0) {
            spool->listed = spool->spool->jobs();
            spool->problems = spool->spool->problems();
        }
        // Cleared before the range check, so -1 at the end of the list comes without an error,
        // unlike the -1 for a NULL spool.
        clearError();
        if (index < 0 || static_cast<size_t>(index) >= spool->listed.size()) return -1;
        const tilloro::spool::Job& job = spool->listed[static_cast<size_t>(index)];
        copyId(job.id, id);
        return job.state;
    });
}

const char* TILLORO_CALL TlSpoolReason(TlSpool* spool, const char* id) {
    return guarded<const char*>(nullptr, [&]() -> const char* {
        if (noSpool(spool) || noId(id)) return nullptr;
        std::string reason;
        if (spool->spool->state(id, &reason) < 0) {
            notInSpool(id);
            return nullptr;
        }
        clearError();
        return returned(reason);
    });
}

const char* TILLORO_CALL TlSpoolProblem(TlSpool* spool, int index) {
    return guarded<const char*>(nullptr, [&]() -> const char* {
        if (noSpool(spool)) return nullptr;
        std::lock_guard<std::mutex> hold(spool->mutex);
        if (index == 0) spool->problems = spool->spool->problems();
        clearError();
        if (index < 0 || static_cast<size_t>(index) >= spool->problems.size()) return nullptr;
        // Copied while the lock is held, so the text outlives a later refresh of the list by
        // another thread.
        return returned(spool->problems[static_cast<size_t>(index)]);
    });
}

}  // extern "C"

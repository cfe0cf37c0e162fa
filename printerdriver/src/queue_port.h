// Print queues: the portable part of the transport (the Port over a job)
// and the seam each platform's spooler back end implements.
//
// A platform gives one function, beginQueueJob(), which opens a raw job
// on a named queue and returns it as a QueueJob: add() hands bytes to the
// spooler, submit() ends the job and hands it over, cancel() withdraws
// it, and the destructor withdraws a job that was neither. Each records its own reason on
// failure. QueuePort turns that into the driver's port contract: writes
// are all-or-error, reads are refused, finish() submits once.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "port.h"

namespace tilloro::driver {

class QueueJob {
public:
    virtual ~QueueJob() = default;
    // Adds all length bytes (> 0) to the job; false, with the reason
    // recorded, when the spooler did not take them.
    virtual bool add(const char* data, int length) = 0;
    // Ends the job and hands it to the spooler; false, with the reason
    // recorded, when the spooler refused it. Called at most once.
    virtual bool submit() = 0;
    // Withdraws the job so that nothing of it prints; false, with the
    // reason recorded, when the spooler could not be told. Called at most
    // once, instead of submit().
    virtual bool cancel() = 0;
    // After submit(): follows the job for at most waitMs until it has
    // printed; false, with the reason recorded, when it failed, its queue
    // stopped, or it had not printed by then. Only where canFollow().
    virtual bool canFollow() const { return false; }
    virtual bool follow(int waitMs) {
        (void)waitMs;
        return false;
    }
};

// Begins a raw job on the queue; timeoutMs (> 0) bounds each request where
// the spooler's interface allows. Null, with the reason recorded, when the
// queue cannot take one. rawToEverywhere: CUPS refuses a raw job to an
// IPP Everywhere queue (which would hand it to the printer unfiltered)
// unless this is set. Implemented by queue_cups.cpp / queue_win32.cpp.
std::unique_ptr<QueueJob> beginQueueJob(const std::string& name, int timeoutMs,
                                        bool rawToEverywhere);

// The spooler requests are bounded by this unless the open names a timeout.
constexpr int kDefaultQueueTimeoutMs = 30000;

class QueuePort : public Port {
public:
    // waitMs: how long finish() follows the job after submitting it (0:
    // not at all).
    QueuePort(std::unique_ptr<QueueJob> job, std::string name, int waitMs = 0);

    int write(const char* data, int length) override;
    int read(char* buffer, int length) override;
    int readWithin(char* buffer, int length, int timeoutMs) override;
    int finish() override;
    // Withdraws the job instead of submitting it: 0 when nothing of it
    // will print (also when a failed write withdrew it already), -1 with
    // the reason recorded when the spooler could not be told.
    int abandon();

private:
    // Records why the job cannot go on (it ended, or a write failed); -1.
    int endedError();

    std::mutex mutex_;
    std::unique_ptr<QueueJob> job_;  // null once submitted or failed
    std::string name_;
    int waitMs_;
    std::string failure_;  // why the job cannot go, once a write failed
    int failureCode_ = TL_ERROR_NONE;
    std::string withdrawFailure_;  // why the job could not be withdrawn then
    int withdrawCode_ = TL_ERROR_NONE;
};

}  // namespace tilloro::driver

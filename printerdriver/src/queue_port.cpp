/*
 * Runs one spooler job behind the port calls. While job_ is set, writes go to it; finish(),
 * abandon() and a failed write each empty it, and writes and closes after that answer from what
 * was stored instead. mutex_ is held through each of these calls, so a close waits for a write in
 * progress and then sees how it ended.
 */
#include "queue_port.h"

#include "backends.h"

namespace tilloro::driver {

QueuePort::QueuePort(std::unique_ptr<QueueJob> job, std::string name, int waitMs)
    : job_(std::move(job)), name_(std::move(name)), waitMs_(waitMs) {}

int QueuePort::write(const char* data, int length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job_) return endedError();
    if (job_->add(data, length)) return length;
    // A job with a gap in it must not print: it is abandoned, and the
    // writes after this one and the close say why.
    failureCode_ = lastErrorCode();
    // Copied before cancel() runs, since a failing cancel() records its own reason over this one.
    const std::string reason = lastErrorMessage();
    failure_ = reason + " (the job was abandoned)";
    if (!job_->cancel()) {
        withdrawCode_ = lastErrorCode();
        withdrawFailure_ = lastErrorMessage();
    }
    job_.reset();
    setLastError(failureCode_, reason);  // this write's reason, not the withdrawal's
    return -1;
}

int QueuePort::read(char*, int) {
    setLastError(TL_ERROR_NOT_SUPPORTED,
                 "print queue " + name_ + " takes jobs only: it cannot be read");
    return -1;
}

int QueuePort::readWithin(char* buffer, int length, int) { return read(buffer, length); }

// Called with mutex_ held. failure_ is set only by a failed write, so after a failed submit()
// later calls get the general text and TL_ERROR_IO.
int QueuePort::endedError() {
    setLastError(failureCode_ != TL_ERROR_NONE ? failureCode_ : TL_ERROR_IO,
                 failure_.empty() ? "the job on print queue " + name_ + " has ended" : failure_);
    return -1;
}

int QueuePort::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job_) return endedError();
    // Emptying job_ first keeps a second close from submitting again, even when submit() fails.
    std::unique_ptr<QueueJob> job = std::move(job_);
    if (!job->submit()) return -1;
    return waitMs_ <= 0 || job->follow(waitMs_) ? 0 : -1;
}

int QueuePort::abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job_) {
        // No stored failure: finish() or an earlier abandon() took the job, leaving nothing to
        // withdraw.
        if (failure_.empty()) return endedError();
        // A failed write withdrew the job already.
        if (withdrawFailure_.empty()) return 0;
        setLastError(withdrawCode_, withdrawFailure_);
        return -1;
    }
    std::unique_ptr<QueueJob> job = std::move(job_);
    return job->cancel() ? 0 : -1;
}

PortPtr openQueue(const std::string& name, int timeoutMs, int waitMs, bool rawToEverywhere) {
    std::unique_ptr<QueueJob> job =
        beginQueueJob(name, timeoutMs > 0 ? timeoutMs : kDefaultQueueTimeoutMs, rawToEverywhere);
    if (!job) return nullptr;
    if (waitMs > 0 && !job->canFollow()) {
        setLastError(TL_ERROR_NOT_SUPPORTED,
                     "print queue " + name +
                         ": this system's spooler does not let the close follow a job until it "
                         "has printed (leave out wait=)");
        return nullptr;  // the job, never submitted, is withdrawn
    }
    return std::make_shared<QueuePort>(std::move(job), name, waitMs);
}

// The cast is unchecked: port must be a QueuePort, such as openQueue() returns.
int abandonQueue(Port& port) { return static_cast<QueuePort&>(port).abandon(); }

}  // namespace tilloro::driver

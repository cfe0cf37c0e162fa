#include "queue_port.h"

#include "backends.h"

namespace tilloro::driver {

QueuePort::QueuePort(std::unique_ptr<QueueJob> job, std::string name)
    : job_(std::move(job)), name_(std::move(name)) {}

int QueuePort::write(const char* data, int length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job_) return endedError();
    if (job_->add(data, length)) return length;
    // A job with a gap in it must not print: it is abandoned, and the
    // writes after this one and the close say why.
    failureCode_ = lastErrorCode();
    failure_ = std::string(lastErrorMessage()) + " (the job was abandoned)";
    job_.reset();
    return -1;
}

int QueuePort::read(char*, int) {
    setLastError(TL_ERROR_NOT_SUPPORTED,
                 "print queue " + name_ + " takes jobs only: it cannot be read");
    return -1;
}

int QueuePort::readWithin(char* buffer, int length, int) { return read(buffer, length); }

int QueuePort::endedError() {
    setLastError(failureCode_ != TL_ERROR_NONE ? failureCode_ : TL_ERROR_IO,
                 failure_.empty() ? "the job on print queue " + name_ + " has ended" : failure_);
    return -1;
}

int QueuePort::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job_) return endedError();
    std::unique_ptr<QueueJob> job = std::move(job_);
    return job->submit() ? 0 : -1;
}

int QueuePort::abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job_) return failure_.empty() ? endedError() : 0;
    std::unique_ptr<QueueJob> job = std::move(job_);
    return job->cancel() ? 0 : -1;
}

PortPtr openQueue(const std::string& name, int timeoutMs) {
    std::unique_ptr<QueueJob> job =
        beginQueueJob(name, timeoutMs > 0 ? timeoutMs : kDefaultQueueTimeoutMs);
    if (!job) return nullptr;
    return std::make_shared<QueuePort>(std::move(job), name);
}

int abandonQueue(Port& port) { return static_cast<QueuePort&>(port).abandon(); }

}  // namespace tilloro::driver

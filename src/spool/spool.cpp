// The spool's storage: submitting, reading and changing jobs in the
// directory (the worker is in worker.cpp).
#include "spool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "../diagnostics/debug_log.h"
#include "printer_address.h"

namespace tilloro::spool {
namespace {

constexpr size_t kSequenceDigits = 10;
constexpr size_t kRandomDigits = 8;
constexpr size_t kIdLength = kSequenceDigits + 1 + kRandomDigits;

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// NNNNNNNNNN-XXXXXXXX: also what keeps an id from naming any other file.
bool validId(const std::string& id) {
    if (id.size() != kIdLength || id[kSequenceDigits] != '-') return false;
    for (size_t i = 0; i < kIdLength; ++i) {
        const char c = id[i];
        if (i < kSequenceDigits ? !(c >= '0' && c <= '9')
                                : i > kSequenceDigits && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The id a file name stands for ("" when it is no job's name), and whether
// it is a job being written.
std::string idOf(const std::string& name, bool& temporary) {
    temporary = endsWith(name, ".tmp");
    if (!temporary && !endsWith(name, ".job")) return std::string();
    const std::string id = name.substr(0, name.size() - 4);
    return validId(id) ? id : std::string();
}

unsigned long long sequenceOf(const std::string& id) { return std::stoull(id.substr(0, kSequenceDigits)); }

std::string randomPart() {
    static std::mutex mutex;
    static std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), static_cast<unsigned>(nowMs()),
                           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&mutex))};
        return std::mt19937_64(seed);
    }();
    std::lock_guard<std::mutex> hold(mutex);
    char text[kRandomDigits + 1];
    // The width of 8 with zero padding keeps the id at its fixed length: a draw of 0x2A becomes
    // "0000002a", in the lower case validId accepts.
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(generator() & 0xFFFFFFFFu));
    return text;
}

bool isFinal(int state) { return state == kPrinted || state == kFailed || state == kDropped; }

}  // namespace

// The count of 7 is needed because the prefix contains a zero byte; without it the string would
// end after four bytes.
std::string confirmationRequest(const std::string& id) { return std::string("\x1d\x28\x48\x06\x00\x30\x30", 7) + id; }

// Writes the number in base 62, last digit first, padded with '0' to four characters: 61 gives
// "000z" and 62 gives "0010". After 62^4 - 1 = 14776335 the ids start again at "0000".
std::string confirmationId(std::uint32_t number) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string id(4, '0');
    for (int i = 3; i >= 0; --i) {
        id[static_cast<size_t>(i)] = digits[number % 62];
        number /= 62;
    }
    return id;
}

// Returns null on failure, with error set and code telling bad arguments from I/O trouble; code
// moves to TL_ERROR_IO once the arguments have passed, before the disk is touched. An empty
// address opens the spool for storage only, with no worker thread.
std::unique_ptr<Spool> Spool::open(const std::string& directory, const std::string& address, int delivery,
                                   int& code, std::string& error) {
    code = TL_ERROR_BAD_ARGUMENT;
    if (directory.empty()) {
        error = "the spool directory is empty or NULL";
        return nullptr;
    }
    if (delivery != kAtMostOnce && delivery != kAtLeastOnce) {
        error = "the delivery is neither TL_DELIVERY_AT_MOST_ONCE nor TL_DELIVERY_AT_LEAST_ONCE";
        return nullptr;
    }
    std::unique_ptr<Spool> spool(new Spool);
    if (!address.empty()) {
        tilloro::address::PrinterAddress parsed;
        if (!tilloro::address::parse(address, parsed, error)) return nullptr;
        if (parsed.kind == tilloro::address::Kind::Queue) {
            error = "a print queue cannot be a spool's printer: it answers no status or print confirmation";
            return nullptr;
        }
        spool->confirmWaitMs_ = 3 * (parsed.timeoutMs > 0 ? parsed.timeoutMs : 5000);
    }
    code = TL_ERROR_IO;
    spool->directory_ = directory;
    spool->address_ = address;
    spool->delivery_ = delivery;
    if (!files::makeDirectory(directory, error) || !spool->lock_.open(spool->path("lock"), error) ||
        !spool->workerLock_.open(spool->path("worker.lock"), error))
        return nullptr;
    // With no worker running, the jobs it was sending are settled now;
    // else that worker settled them when it started.
    if (spool->workerLock_.tryLock()) {
        // Holding the worker lock shows that no other process is sending; without it, a job under
        // way elsewhere would be taken for an abandoned one.
        spool->recoverLocked();
        if (address.empty()) {
            spool->workerLock_.unlock();
        } else {
            spool->working_ = true;
        }
    }
    // Started last, so the thread finds the fields set and the recovery done. The raw pointer
    // stays valid because the destructor joins the thread and moving the unique_ptr does not move
    // the Spool.
    if (!address.empty()) spool->worker_ = std::thread([s = spool.get()] { s->run(); });
    code = TL_ERROR_NONE;
    return spool;
}

Spool::~Spool() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The join comes before the unlock: once the worker lock is free, another process may settle
    // SENDING jobs, which must not happen while this thread could still be sending one.
    if (worker_.joinable()) worker_.join();
    if (working_) workerLock_.unlock();
}

std::string Spool::path(const std::string& name) const {
#ifdef _WIN32
    return directory_ + "\\" + name;
#else
    return directory_ + "/" + name;
#endif
}

// Under the worker lock: a job SENDING now was being sent by a worker that
// stopped before it knew the outcome; also drops files a submit left half made.
void Spool::recoverLocked() {
    std::vector<Job> all;
    {
        // This block ends before the change() calls, since change() takes disk_ and lock_ itself
        // and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> hold(disk_);
        Holding locked(lock_, false);
        if (!locked.locked()) return;
        std::vector<files::Entry> entries;
        std::string error;
        if (files::listDirectory(directory_, entries, error)) {
            for (const files::Entry& e : entries) {
                bool temporary = false;
                // submit() holds the same directory lock while it writes its .tmp file, so one
                // found here is left over from a submit that ended early.
                if (!idOf(e.name, temporary).empty() && temporary) files::removeFile(path(e.name));
            }
        }
        all = scanLocked();
    }
    // Confirmation numbers go on from the highest any worker of this spool used.
    for (const Job& job : all) nextConfirmation_ = std::max(nextConfirmation_, job.confirmation + 1);
    for (const Job& job : all) {
        if (job.state != kSending || job.damaged) continue;
        // The delivery mode decides which mistake is risked: at most once parks the job as UNKNOWN
        // until resolve() is called, at least once queues it again and may print it twice.
        if (delivery_ == kAtMostOnce)
            change(job.id, {kSending}, kUnknown, 0, false,
                   "it was being sent when the spool stopped: whether it printed is not known");
        else
            change(job.id, {kSending}, kQueued, 0, job.asCopy,
                   "it was being sent when the spool stopped: sent again (at least once)");
    }
}

// A file that cannot be read still yields a job, marked damaged and FAILED with the read error as
// its reason, and then *record is left untouched; change() relies on the damaged flag to go no
// further.
Job Spool::readJob(const std::string& name, JobRecord* record) {
    std::string bytes;
    std::string error;
    if (!files::readFile(path(name), bytes, error)) {
        Job job;
        job.file = name;
        bool temporary = false;
        job.id = idOf(name, temporary);
        job.state = kFailed;
        job.damaged = true;
        job.reason = error;
        job.problem = name + ": " + error;
        return job;
    }
    return jobFrom(name, bytes, record);
}

Job Spool::jobFrom(const std::string& name, const std::string& bytes, JobRecord* record) {
    Job job;
    job.file = name;
    bool temporary = false;
    job.id = idOf(name, temporary);
    JobRecord r = parseJob(bytes);
    job.size = static_cast<long long>(r.receipt.size());
    job.submittedMs = r.submittedMs;
    job.changedMs = r.changedMs;
    job.state = r.state;
    job.reason = r.reason;
    job.confirmation = r.confirmation;
    job.asCopy = r.asCopy;
    if (!r.damage.empty() || r.id != job.id) {
        job.damaged = true;
        const std::string what = !r.damage.empty() ? r.damage : "the id inside is \"" + r.id + "\"";
        job.problem = name + ": " + what + " (left alone)";
        // Without a usable receipt there is nothing to send, so the job is FAILED. When only a
        // later record is damaged, a job last seen QUEUED or SENDING becomes UNKNOWN, as the lost
        // record may have said it was printed; PRINTED, FAILED and DROPPED stand.
        if (r.foreign || r.receiptLost || r.id != job.id) {
            job.state = kFailed;
            job.reason = "the file " + name + " cannot be read (" + what + "): its receipt is not sent";
        } else if (!isFinal(job.state)) {
            job.state = kUnknown;
            job.reason = "the file " + name + " is " + what + ": the job's state after it is not known";
        }
    }
    if (record) *record = std::move(r);
    return job;
}

// Callers hold disk_, which guards cache_, reported_ and problems_. A directory that cannot be
// listed gives no jobs and one problem.
std::vector<Job> Spool::scanLocked() {
    std::vector<files::Entry> entries;
    std::string error;
    std::vector<std::string> problems;
    std::vector<Job> jobs;
    if (!files::listDirectory(directory_, entries, error)) {
        problems.push_back(error);
        entries.clear();
    }
    std::map<std::string, Cached> cache;
    for (const files::Entry& e : entries) {
        bool temporary = false;
        const std::string id = idOf(e.name, temporary);
        if (e.name == "lock" || e.name == "worker.lock" || (temporary && !id.empty())) continue;
        if (id.empty() || e.directory) {
            problems.push_back(e.name + ": not a file of this spool (left alone)");
            continue;
        }
        // A file whose size equals the cached one is not read again, so repeated scans cost little
        // more than the listing. This rests on each change altering the size, as an appended
        // record does.
        auto hit = cache_.find(e.name);
        Cached entry = hit != cache_.end() && hit->second.size == e.size ? hit->second
                                                                         : Cached{e.size, readJob(e.name, nullptr)};
        if (entry.job.damaged) problems.push_back(entry.job.problem);
        jobs.push_back(entry.job);
        cache.emplace(e.name, std::move(entry));
    }
    cache_.swap(cache);
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
    std::sort(problems.begin(), problems.end());
    for (const std::string& problem : problems)
        if (reported_.insert(problem).second) diagnostics::debugLogFailure("spool %s: %s", directory_.c_str(), problem.c_str());
    problems_ = problems;
    return jobs;
}

std::vector<Job> Spool::jobs() {
    std::vector<Job> all;
    {
        std::lock_guard<std::mutex> hold(disk_);
        Holding locked(lock_, true);
        all = scanLocked();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    for (Job& job : all) {
        auto note = notes_.find(job.id);
        // A note lives in this process only and replaces the recorded reason while the job waits
        // or is being sent; for a settled job the file's reason wins.
        if (note != notes_.end() && (job.state == kQueued || job.state == kSending)) job.reason = note->second;
    }
    return all;
}

std::vector<std::string> Spool::problems() {
    jobs();
    std::lock_guard<std::mutex> hold(disk_);
    return problems_;
}

bool Spool::submit(const std::string& receipt, std::string& id, std::string& error) {
    std::lock_guard<std::mutex> hold(disk_);
    Holding locked(lock_, false);
    if (!locked.locked()) {
        error = "cannot lock the spool directory " + directory_;
        return false;
    }
    std::vector<files::Entry> entries;
    if (!files::listDirectory(directory_, entries, error)) return false;
    unsigned long long last = 0;
    for (const files::Entry& e : entries) {
        bool temporary = false;
        const std::string existing = idOf(e.name, temporary);
        // The sequence continues from the highest id still in the directory, half-written files
        // included: after 0000000041 comes 0000000042, and an empty directory starts at
        // 0000000001.
        if (!existing.empty()) last = std::max(last, sequenceOf(existing));
    }
    char sequence[kSequenceDigits + 1];
    std::snprintf(sequence, sizeof sequence, "%010llu", last + 1);
    id = std::string(sequence) + "-" + randomPart();
    const long long when = nowMs();
    if (!files::createDurably(directory_, path(id + ".tmp"), path(id + ".job"), receiptRecord(id, when, receipt), error))
        return false;
    {
        // Passing through the mutex orders this wake after any waiter that holds it between its
        // check and going to sleep, so such a waiter does get the notification.
        std::lock_guard<std::mutex> wake(mutex_);
    }
    changed_.notify_all();
    return true;
}

int Spool::state(const std::string& id, std::string* reason) {
    if (!validId(id)) return -1;
    Job job;
    {
        std::lock_guard<std::mutex> hold(disk_);
        Holding locked(lock_, true);
        std::string bytes;
        std::string error;
        if (!files::readFile(path(id + ".job"), bytes, error)) return -1;  // no such job
        job = jobFrom(id + ".job", bytes, nullptr);
    }
    if (reason) {
        *reason = job.reason;
        std::lock_guard<std::mutex> hold(mutex_);
        auto note = notes_.find(id);
        if (note != notes_.end() && (job.state == kQueued || job.state == kSending)) *reason = note->second;
    }
    return job.state;
}

// The state check and the append happen under one hold of disk_ and lock_, so of two callers
// moving a job out of the same state only one succeeds; the other finds a state that is not in
// from and gets false.
bool Spool::change(const std::string& id, std::initializer_list<int> from, int to, std::uint32_t confirmation,
                   bool asCopy, const std::string& reason, std::string* why) {
    std::string error;
    bool done = false;
    {
        std::lock_guard<std::mutex> hold(disk_);
        Holding locked(lock_, false);
        JobRecord record;
        const Job job = readJob(id + ".job", &record);
        if (!locked.locked()) {
            error = "cannot lock the spool directory " + directory_;
        } else if (job.damaged) {
            error = job.reason;
        } else if (std::find(from.begin(), from.end(), job.state) == from.end()) {
            error = "the job is " + std::to_string(job.state);
        } else if (files::appendDurably(path(id + ".job"), record.validSize,
                                        stateRecord(to, nowMs(), confirmation, asCopy, reason), error)) {
            done = true;
        }
    }
    if (!done) {
        diagnostics::debugLogFailure("spool %s: job %s not changed to %d: %s", directory_.c_str(), id.c_str(), to,
                                     error.c_str());
        if (why) *why = error;
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Drops the old note, which would otherwise hide the reason just written while the job is
        // queued or being sent.
        notes_.erase(id);
    }
    changed_.notify_all();
    return true;
}

void Spool::note(const std::string& id, const std::string& reason) {
    std::lock_guard<std::mutex> hold(mutex_);
    notes_[id] = reason;
}

// Returns 1 when the change was made, 0 when it was refused for a job that exists, and -1 for an
// unknown id or resolution.
int Spool::resolve(const std::string& id, int how, std::string& error) {
    std::string reason;
    const int now = state(id, &reason);
    if (now < 0) {
        error = "no job " + id + " in the spool";
        return -1;
    }
    if (how == kReprintAsCopy) {
        if (change(id, {kUnknown}, kQueued, 0, true, "to be printed again as a copy", &error)) return 1;
    } else if (how == kDrop) {
        // A job in SENDING cannot be dropped, since its receipt may already be on its way; PRINTED
        // and DROPPED are refused as well.
        if (change(id, {kQueued, kUnknown, kFailed}, kDropped, 0, false, "dropped on request", &error)) return 1;
    } else {
        error = "the resolution is neither TL_RESOLVE_REPRINT_AS_COPY nor TL_RESOLVE_DROP";
        return -1;
    }
    static const char* const names[] = {"queued", "being sent", "printed", "unknown", "failed", "dropped"};
    const int state = this->state(id, &reason);
    // names is indexed by the state value: parseJob refuses values outside 0 to 5, and -1 is
    // tested first, so the index stays in range.
    error = state < 0 ? "no job " + id + " in the spool"
                      : std::string("the job is ") + names[state] + (reason.empty() ? "" : " (" + reason + ")");
    return state < 0 ? -1 : 0;
}

int Spool::wait(const std::string& id, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        // Read before mutex_ is taken: submit() takes mutex_ while holding disk_, so locking disk_
        // under mutex_ here could deadlock.
        const int now = state(id);
        if (now != kQueued && now != kSending) return now;
        std::unique_lock<std::mutex> hold(mutex_);
        // At the deadline the state just read is returned, QUEUED or SENDING. A timeout of 0 or
        // less gives a single look; 250 ms with no wake looks at about 0, 100, 200 and 250 ms.
        if (std::chrono::steady_clock::now() >= end) return now;
        // Woken by this process's worker; another process's is seen by looking again.
        changed_.wait_until(hold, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    }
}

}  // namespace tilloro::spool

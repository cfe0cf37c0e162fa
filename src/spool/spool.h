// The receipt spool: jobs kept in a directory, one file per job
// (journal.h), and the worker that sends them to one printer in order.
//
// Files in the directory:
//   lock                 held shared while reading, exclusive while writing
//   worker.lock          held by the one worker that sends
//   NNNNNNNNNN-XXXXXXXX.job   a job: its sequence number and a random part
//   NNNNNNNNNN-XXXXXXXX.tmp   a job being written (never there after a submit returns)
// Anything else is reported as foreign and left alone.
//
// Forced to the disk: a job's file before its name appears (a submit
// returns after that), the SENDING record before a byte is written to the
// printer, every other change of state before the worker goes on.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TilloroApi.h"
#include "journal.h"
#include "spool_files.h"

namespace tilloro::spool {

// Holds a FileLock for a scope.
class Holding {
public:
    Holding(files::FileLock& lock, bool shared) : lock_(lock), locked_(lock.lock(shared)) {}
    ~Holding() {
        if (locked_) lock_.unlock();
    }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
    bool locked() const { return locked_; }

private:
    files::FileLock& lock_;
    bool locked_;
};

enum State { kQueued = 0, kSending = 1, kPrinted = 2, kUnknown = 3, kFailed = 4, kDropped = 5 };
enum Delivery { kAtMostOnce = 0, kAtLeastOnce = 1 };
enum Resolution { kReprintAsCopy = 1, kDrop = 2 };

struct Job {
    std::string id;
    std::string file;  // its name in the directory
    int state = kQueued;
    long long submittedMs = 0;
    long long changedMs = 0;
    long long size = 0;  // of the receipt
    std::uint32_t confirmation = 0;  // the highest confirmation number it was sent with
    bool asCopy = false;             // to be printed with the line "COPY" at its top
    std::string reason;
    bool damaged = false;  // not to be written to again
    std::string problem;   // what is wrong with its file, when damaged
};

// The printer's bytes for a print confirmation request with a four-character id:
// GS ( H pL pH fn=48 m=48 d1..d4, answered 37 22 d1..d4 00 once everything before it printed.
std::string confirmationRequest(const std::string& id);
// The four characters of a confirmation number (0-9, A-Z, a-z).
std::string confirmationId(std::uint32_t number);
// The line "COPY", centred and bold, printed at the top of a job sent again as a copy.
inline constexpr char kCopyLine[] = "\x1b\x61\x01\x1b\x45\x01" "COPY\n" "\x1b\x45\x00\x1b\x61\x00";

class Spool {
public:
    // address empty: no worker (submit and read only). On failure null,
    // with code (TL_ERROR_...) and error.
    static std::unique_ptr<Spool> open(const std::string& directory, const std::string& address, int delivery,
                                       int& code, std::string& error);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Stores the job on the disk; its id in id.
    bool submit(const std::string& receipt, std::string& id, std::string& error);
    // TL_JOB_..., -1 for an id not in the spool.
    int state(const std::string& id, std::string* reason = nullptr);
    // 1 done; 0 the job's state does not allow it (error says why); -1 no such job.
    int resolve(const std::string& id, int how, std::string& error);
    // The state once the job has left QUEUED and SENDING, or at timeoutMs.
    int wait(const std::string& id, int timeoutMs);
    // Every job in order, and the files that could not be read.
    std::vector<Job> jobs();
    std::vector<std::string> problems();

private:
    Spool() = default;
    std::string path(const std::string& name) const;
    // Reads every file of the directory (the lock held by the caller).
    std::vector<Job> scanLocked();
    Job readJob(const std::string& name, JobRecord* record);
    Job jobFrom(const std::string& name, const std::string& bytes, JobRecord* record);
    // Appends a state record if the job's state on the disk is one of from.
    bool change(const std::string& id, std::initializer_list<int> from, int to, std::uint32_t confirmation,
                bool asCopy, const std::string& reason, std::string* why = nullptr);
    void note(const std::string& id, const std::string& reason);
    void recoverLocked();

    // The worker (spool.cpp).
    void run();
    bool sendNext();
    void send(const Job& job, const JobRecord& record);
    void notConfirmed(const std::string& id, bool asCopy, const std::string& reason);
    bool ready(TlPrinterStatus& status, std::string& why);
    void closePrinter();
    void pause(int ms);
    void backOff();

    std::string directory_;
    std::string address_;
    int delivery_ = kAtMostOnce;
    int confirmWaitMs_ = 15000;
    files::FileLock lock_;
    files::FileLock workerLock_;

    std::mutex disk_;  // the lock file and the cache, between this process's threads
    struct Cached {
        long long size;
        Job job;
    };
    std::map<std::string, Cached> cache_;
    std::vector<std::string> problems_;
    std::set<std::string> reported_;

    std::mutex mutex_;  // what follows
    std::condition_variable changed_;
    bool stopping_ = false;
    bool working_ = false;  // this spool holds the worker lock
    std::map<std::string, std::string> notes_;  // the worker's latest word on a job

    std::uint32_t nextConfirmation_ = 1;
    StreamHandle printer_ = nullptr;
    int backOffMs_ = 0;
    std::thread worker_;
};

}  // namespace tilloro::spool

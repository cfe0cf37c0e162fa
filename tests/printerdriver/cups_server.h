// A private CUPS scheduler for tests: cupsd with a configuration
// directory of its own under /tmp, listening on 127.0.0.1 at a free port,
// with raw queues whose device is a socket:// printer on loopback. The
// process's CUPS_SERVER is set to it, so libcups talks to it and to no
// other. Stopped (and its directory removed) by the destructor. One per
// process: libcups keeps the first server it was given for good.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cupstest {

constexpr char kCupsd[] = "/usr/sbin/cupsd";

struct RawQueue {
    RawQueue(std::string queueName, std::string uri, bool accepts = true, bool isStopped = false,
             std::string message = {}, std::string makeAndModel = {}, bool asksSignIn = false)
        : name(std::move(queueName)),
          deviceUri(std::move(uri)),
          accepting(accepts),
          stopped(isStopped),
          stateMessage(std::move(message)),
          model(std::move(makeAndModel)),
          signIn(asksSignIn) {}

    std::string name;
    std::string deviceUri;  // "socket://127.0.0.1:PORT"
    bool accepting = true;
    // A stopped queue (as CUPS leaves one after a backend failure), with
    // its state message.
    bool stopped = false;
    std::string stateMessage;
    // A queue with a driver: the make and model its PPD names (as CUPS
    // names an IPP Everywhere queue's, "<model> - IPP Everywhere"); "" for a
    // raw queue.
    std::string model;
    bool signIn = false;  // every request to it must sign in (Basic)
};

class CupsServer {
public:
    // Whether cupsd is installed (tests skip without it).
    static bool installed();

    explicit CupsServer(const std::vector<RawQueue>& queues);
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // Empty once the scheduler runs and listens; otherwise why not.
    const std::string& failure() const { return failure_; }
    // "127.0.0.1:PORT", as CUPS_SERVER holds it.
    const std::string& server() const { return server_; }
    // The scheduler's error log, for failure messages.
    std::string errorLog() const;
    // Holds the scheduler still (SIGSTOP) or ends it at once (SIGKILL),
    // as a server that stops answering or goes away mid-job.
    void freeze();
    void kill();

private:
    std::string dir_;
    std::string server_;
    std::string failure_;
    int pid_ = -1;
};

}  // namespace cupstest

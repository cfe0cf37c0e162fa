// Print queues on Linux: raw jobs through libcups (loaded on first use,
// cups_library.h), on the CUPS server that the CUPS settings name
// (CUPS_SERVER, client.conf; the local scheduler otherwise). One
// connection per job: Create-Job, then one raw document streamed with
// Send-Document, ended by cupsFinishDocument.
#include <cerrno>
#include <string>
#include <vector>

#include "cups_library.h"
#include "device_list.h"
#include "last_error.h"
#include "queue_port.h"

namespace tilloro::driver {
namespace {

constexpr char kJobTitle[] = "TilloroEx raw job";
constexpr int kListTimeoutMs = 3000;

// libcups's functions. Only reached from beginQueueJob() and listQueues()
// once they found the library loaded.
const CupsLibrary& cups() { return *cupsLibrary(); }

// The error code for an IPP status from the server.
int codeForStatus(ipp_status_t status) {
    switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_GONE: return TL_ERROR_NOT_FOUND;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED: return TL_ERROR_PERMISSION_DENIED;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_TOO_MANY_JOBS: return TL_ERROR_BUSY;
    case IPP_STATUS_ERROR_TIMEOUT: return TL_ERROR_TIMED_OUT;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE: return TL_ERROR_UNREACHABLE;
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED: return TL_ERROR_NOT_SUPPORTED;
    default: return TL_ERROR_IO;
    }
}

// "host:port", or the path of the scheduler's local socket.
std::string serverName() {
    const char* server = cups().cupsServer();
    if (!server || !*server) return "localhost:" + std::to_string(cups().ippPort());
    if (server[0] == '/') return server;
    return std::string(server) + ":" + std::to_string(cups().ippPort());
}

// libcups's reason for the last request on this thread, as our error.
void recordCupsError(const std::string& doing) {
    const char* why = cups().cupsLastErrorString();
    setLastError(codeForStatus(cups().cupsLastError()),
                 doing + ": " + (why && *why ? why : "the CUPS server gives no reason"));
}

// Why the job's connection failed, from the socket's error (libcups
// records none for a failed write); none at all: the server closed it.
void recordConnectionError(http_t* http, const std::string& doing, int timeoutMs) {
    const int error = cups().httpError(http);
    if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT) {
        setLastError(TL_ERROR_TIMED_OUT, doing + ": the CUPS server " + serverName() +
                                             " did not answer within " + std::to_string(timeoutMs) +
                                             " ms");
    } else if (error == 0 || error == EPIPE || error == ECONNRESET || error == ENOTCONN) {
        setLastError(TL_ERROR_DISCONNECTED,
                     doing + ": the CUPS server " + serverName() + " closed the connection");
    } else {
        setLastError(codeForSystemError(error), doing + ": " + systemErrorText(error));
    }
}

http_t* connectToServer(int timeoutMs) {
    const CupsLibrary& c = cups();
    http_t* http = c.httpConnect2(c.cupsServer(), c.ippPort(), nullptr, AF_UNSPEC,
                                  c.cupsEncryption(), 1, timeoutMs, nullptr);
    if (http) c.httpSetTimeout(http, timeoutMs / 1000.0, nullptr, nullptr);
    return http;
}

class CupsJob : public QueueJob {
public:
    CupsJob(http_t* http, std::string name, int jobId, int timeoutMs)
        : http_(http), name_(std::move(name)), jobId_(jobId), timeoutMs_(timeoutMs) {}

    ~CupsJob() override {
        cups().httpClose(http_);
        // An unfinished document leaves the job on the server: cancel it,
        // on a connection of its own (the job's may be broken).
        if (submitted_) return;
        if (http_t* http = connectToServer(timeoutMs_)) {
            cups().cupsCancelJob2(http, name_.c_str(), jobId_, 0);
            cups().httpClose(http);
        }
    }

    bool add(const char* data, int length) override {
        const http_status_t status =
            cups().cupsWriteRequestData(http_, data, static_cast<size_t>(length));
        if (status == HTTP_STATUS_CONTINUE) return true;
        const std::string doing = "sending job " + std::to_string(jobId_) + " to print queue " + name_;
        if (status == HTTP_STATUS_ERROR)
            recordConnectionError(http_, doing, timeoutMs_);
        else  // the server answered before the document's end
            setLastError(TL_ERROR_IO, doing + ": the CUPS server answered \"" +
                                          std::string(cups().httpStatus(status)) + "\"");
        return false;
    }

    bool submit() override {
        const ipp_status_t status = cups().cupsFinishDocument(http_, name_.c_str());
        submitted_ = true;
        if (status <= IPP_STATUS_OK_EVENTS_COMPLETE) return true;
        submitted_ = false;
        const std::string doing = "print queue " + name_ + " did not take job " + std::to_string(jobId_);
        if (status == IPP_STATUS_ERROR_INTERNAL && cups().httpError(http_) != 0)
            recordConnectionError(http_, doing, timeoutMs_);
        else
            recordCupsError(doing);
        return false;
    }

private:
    http_t* http_;
    std::string name_;
    int jobId_;
    int timeoutMs_;
    bool submitted_ = false;
};

}  // namespace

std::unique_ptr<QueueJob> beginQueueJob(const std::string& name, int timeoutMs) {
    std::string unavailable;
    if (!cupsLibrary(&unavailable)) {
        setLastError(TL_ERROR_NOT_SUPPORTED,
                     "cannot open print queue " + name + ": " + unavailable);
        return nullptr;
    }
    http_t* http = connectToServer(timeoutMs);
    if (!http) {
        setLastError(TL_ERROR_UNREACHABLE, "cannot reach the CUPS server " + serverName() +
                                               " for print queue " + name + ": " +
                                               cups().cupsLastErrorString());
        return nullptr;
    }
    const int jobId = cups().cupsCreateJob(http, name.c_str(), kJobTitle, 0, nullptr);
    if (jobId <= 0) {
        // libcups reports a queue the server lacks as an internal error
        // ("No such file or directory"): ask for the queue itself.
        const ipp_status_t status = cups().cupsLastError();
        const std::string why = cups().cupsLastErrorString() ? cups().cupsLastErrorString() : "";
        cups_dest_t* dest = status == IPP_STATUS_ERROR_NOT_FOUND
                                ? nullptr
                                : cups().cupsGetNamedDest(http, name.c_str(), nullptr);
        const bool missing = !dest && (status == IPP_STATUS_ERROR_NOT_FOUND ||
                                       cups().cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND ||
                                       cups().cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE);
        if (dest) cups().cupsFreeDests(1, dest);
        if (missing)
            setLastError(TL_ERROR_NOT_FOUND, "there is no print queue " + name +
                                                 " on the CUPS server " + serverName());
        else
            setLastError(codeForStatus(status), "print queue " + name + " on " + serverName() +
                                                    " takes no job: " + why);
        cups().httpClose(http);
        return nullptr;
    }
    auto job = std::make_unique<CupsJob>(http, name, jobId, timeoutMs);
    if (cups().cupsStartDocument(http, name.c_str(), jobId, kJobTitle, CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        recordCupsError("print queue " + name + " refused a raw document");
        return nullptr;
    }
    return job;
}

std::vector<DeviceEntry> listQueues() {
    std::vector<DeviceEntry> queues;
    if (!cupsLibrary()) return queues;  // without libcups there are no queues to list
    // An explicit connection lists the server's queues only (no network
    // discovery) and gives up quickly when there is no server.
    http_t* http = connectToServer(kListTimeoutMs);
    if (!http) return queues;
    cups_dest_t* dests = nullptr;
    const int count = cups().cupsGetDests2(http, &dests);
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& d = dests[i];
        if (d.instance) continue;  // an instance is its queue with other options
        DeviceEntry e;
        e.kind = "queue";
        e.address = queueAddress(d.name);
        const char* uri = cups().cupsGetOption("device-uri", d.num_options, d.options);
        const char* model =
            cups().cupsGetOption("printer-make-and-model", d.num_options, d.options);
        if (uri) e.path = e.port = uri;
        if (model) e.product = model;
        e.queue = d.name;
        queues.push_back(std::move(e));
    }
    cups().cupsFreeDests(count, dests);
    cups().httpClose(http);
    return queues;
}

}  // namespace tilloro::driver

// Print queues on Linux: raw jobs through libcups (loaded on first use,
// cups_library.h), on the CUPS server that the CUPS settings name
// (CUPS_SERVER, client.conf; the local scheduler otherwise). One
// connection per job: Create-Job, then one raw document streamed with
// Send-Document, ended by cupsFinishDocument.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cups_library.h"
#include "device_list.h"
#include "last_error.h"
#include "queue_port.h"

namespace tilloro::driver {
namespace {

constexpr char kJobTitle[] = "TilloroEx raw job";
constexpr int kListTimeoutMs = 3000;
constexpr int kListReuseMs = 2000;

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

// A connection to the CUPS server whose waits all end at a deadline that
// each request sets anew. libcups bounds each single wait by the
// connection's timeout, but one call may wait many times (a request sent
// again after a reconnect, a listing of several requests), so libcups
// waits here in short slices and asks keepWaiting() after each.
class CupsConnection {
public:
    explicit CupsConnection(int timeoutMs) : timeoutMs_(timeoutMs) {}
    ~CupsConnection() {
        if (http_) cups().httpClose(http_);
    }
    CupsConnection(const CupsConnection&) = delete;
    CupsConnection& operator=(const CupsConnection&) = delete;

    // Connects within the timeout; false, with the reason recorded.
    bool connect(const std::string& purpose);

    // The requests from now on must end within the timeout, and a server
    // that asks for a sign-in gets its answer from signIn() (libcups's own
    // would prompt on the terminal, past any deadline). libcups keeps the
    // callback per thread: it is set again before each request, from
    // whichever thread makes it.
    void startRequest() {
        end_ = Clock::now() + std::chrono::milliseconds(timeoutMs_);
        expired_ = false;
        signInState = SignIn{};
        cups().cupsSetPasswordCB2(&CupsConnection::signIn, nullptr);
    }

    http_t* http() const { return http_; }
    int timeoutMs() const { return timeoutMs_; }

    // Whether the last request got no answer in time or lost the
    // connection (rather than being answered).
    bool unanswered() const { return expired_ || cups().httpError(http_) != 0; }

    // Why the last request failed: the deadline, the connection, or the
    // server's answer.
    // transport: the request itself failed (a failed write, for which
    // libcups records no reason).
    void recordRequestError(const std::string& doing, bool transport = false) const;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSliceMs = 100;

    // What the server asked of the thread's current request. Per thread,
    // as libcups keeps the callback: no pointer to a connection that could
    // be gone when libcups calls it.
    struct SignIn {
        bool asked = false;          // the server asked for a sign-in
        bool passwordGiven = false;  // ... and was given the environment's password
    };
    static thread_local SignIn signInState;

    // The password of the environment's TILLORO_CUPS_PASSWORD, for the
    // user libcups names (its CUPS_USER, or the login name), once per
    // request; none (the request then fails at once) without it or when
    // the server asks again.
    static const char* signIn(const char*, http_t*, const char*, const char*, void*) {
        signInState.asked = true;
        const char* password = std::getenv("TILLORO_CUPS_PASSWORD");
        if (!password || !*password || signInState.passwordGiven) return nullptr;
        signInState.passwordGiven = true;
        return password;
    }

    static int keepWaiting(http_t*, void* self) {
        auto* connection = static_cast<CupsConnection*>(self);
        if (Clock::now() < connection->end_) return 1;
        connection->expired_ = true;
        return 0;
    }

    http_t* http_ = nullptr;
    int timeoutMs_;
    Clock::time_point end_ = Clock::now();
    bool expired_ = false;
};

thread_local CupsConnection::SignIn CupsConnection::signInState;

bool CupsConnection::connect(const std::string& purpose) {
    const CupsLibrary& c = cups();
    const std::string doing = "cannot reach the CUPS server " + serverName() + " for " + purpose;
    // A timeout of 0 makes the connection without connecting it, so that
    // a failed connect leaves its error to read.
    http_ = c.httpConnect2(c.cupsServer(), c.ippPort(), nullptr, AF_UNSPEC, c.cupsEncryption(), 1,
                           0, nullptr);
    if (!http_) {
        const char* why = c.cupsLastErrorString();
        setLastError(TL_ERROR_UNREACHABLE, doing + ": " + (why && *why ? why : "no such server"));
        return false;
    }
    const auto start = Clock::now();
    if (c.httpReconnect2(http_, timeoutMs_, nullptr) != 0) {
        const int error = c.httpError(http_);
        if (error == ETIMEDOUT || Clock::now() - start >= std::chrono::milliseconds(timeoutMs_)) {
            setLastError(TL_ERROR_TIMED_OUT,
                         doing + ": no connection within " + std::to_string(timeoutMs_) + " ms");
        } else if (error == ECONNREFUSED || error == ENOENT || error == EHOSTDOWN) {
            // libcups reports a refused connect as EHOSTDOWN ("Host is
            // down"), which would send the reader looking for a machine.
            setLastError(TL_ERROR_UNREACHABLE,
                         doing + ": it refused the connection (the CUPS scheduler is not running "
                                 "there, or listens elsewhere)");
        } else {
            setLastError(TL_ERROR_UNREACHABLE, doing + ": " + systemErrorText(error));
        }
        return false;
    }
    c.httpSetTimeout(http_, std::min(timeoutMs_, kSliceMs) / 1000.0, &CupsConnection::keepWaiting,
                     this);
    return true;
}

void CupsConnection::recordRequestError(const std::string& doing, bool transport) const {
    const int error = cups().httpError(http_);
    if (expired_ || error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT) {
        setLastError(TL_ERROR_TIMED_OUT, doing + ": the CUPS server " + serverName() +
                                             " did not answer within " +
                                             std::to_string(timeoutMs_) + " ms");
    } else if (error == EPIPE || error == ECONNRESET || error == ENOTCONN ||
               (transport && error == 0)) {
        setLastError(TL_ERROR_DISCONNECTED,
                     doing + ": the CUPS server " + serverName() + " closed the connection");
    } else if (error != 0) {
        setLastError(codeForSystemError(error), doing + ": " + systemErrorText(error));
    } else if (signInState.asked &&
               codeForStatus(cups().cupsLastError()) == TL_ERROR_PERMISSION_DENIED) {
        setLastError(TL_ERROR_PERMISSION_DENIED,
                     signInState.passwordGiven
                         ? doing + ": the print server refused the sign-in of user " +
                               cups().cupsUser() + " (TILLORO_CUPS_PASSWORD)"
                         : doing + ": the print server asks for a sign-in (a program that "
                                   "cannot ask gives it with CUPS_USER and TILLORO_CUPS_PASSWORD "
                                   "in its environment)");
    } else {
        recordCupsError(doing);
    }
}

// The queue's URI on the server, for requests.
std::string printerUri(const std::string& name) {
    const CupsLibrary& c = cups();
    char uri[HTTP_MAX_URI];
    c.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                       c.ippPort(), "/printers/%s", name.c_str());
    return uri;
}

void recordNoSuchQueue(const std::string& name) {
    setLastError(TL_ERROR_NOT_FOUND,
                 "there is no print queue " + name + " on the CUPS server " + serverName());
}

// The text of an attribute's values, "" when it has none: the first
// value, or with several (keywords) all but "none", joined by ", ".
std::string attributeText(ipp_t* response, const char* attribute) {
    const CupsLibrary& c = cups();
    ipp_attribute_t* found = c.ippFindAttribute(response, attribute, IPP_TAG_ZERO);
    std::string text;
    for (int i = 0, n = found ? c.ippGetCount(found) : 0; i < n; ++i) {
        const char* value = c.ippGetString(found, i, nullptr);
        if (!value || !*value || std::string(value) == "none") continue;
        text += (text.empty() ? "" : ", ") + std::string(value);
    }
    return text;
}

// A request for some attributes of the queue (jobId 0) or of one of its
// jobs: the response, or null with the reason recorded. doing: what the
// reasons say failed. The caller deletes the response.
ipp_t* askAttributes(const CupsConnection& connection, const std::string& name, int jobId,
                     const std::vector<const char*>& attributes, const std::string& doing) {
    const CupsLibrary& c = cups();
    ipp_t* request =
        c.ippNewRequest(jobId > 0 ? IPP_OP_GET_JOB_ATTRIBUTES : IPP_OP_GET_PRINTER_ATTRIBUTES);
    c.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                   printerUri(name).c_str());
    if (jobId > 0)
        c.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    c.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                   c.cupsUser());
    c.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                    static_cast<int>(attributes.size()), nullptr, attributes.data());
    const std::string resource = jobId > 0 ? "/jobs/" : "/printers/" + name;
    ipp_t* response = c.cupsDoRequest(connection.http(), request, resource.c_str());
    if (response && !connection.unanswered() &&
        c.cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE)
        return response;
    c.ippDelete(response);
    if (connection.unanswered())
        connection.recordRequestError(doing);
    else if (jobId == 0 && c.cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
        recordNoSuchQueue(name);
    else
        connection.recordRequestError(doing);
    return nullptr;
}

// How a queue stands: its printer-state, whether it takes jobs, and why
// (its state message, or its state reasons).
struct QueueState {
    int state = IPP_PSTATE_IDLE;
    bool accepting = true;
    std::string why;
    std::string model;  // printer-make-and-model
};

bool askQueueState(const CupsConnection& connection, const std::string& name, QueueState& out) {
    const CupsLibrary& c = cups();
    ipp_t* response = askAttributes(connection, name, 0,
                                    {"printer-state", "printer-state-message",
                                     "printer-state-reasons", "printer-is-accepting-jobs",
                                     "printer-make-and-model"},
                                    "opening print queue " + name);
    if (!response) return false;
    ipp_attribute_t* state = c.ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
    ipp_attribute_t* accepting =
        c.ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    out.state = state ? c.ippGetInteger(state, 0) : IPP_PSTATE_IDLE;
    out.accepting = !accepting || c.ippGetBoolean(accepting, 0) != 0;
    out.why = attributeText(response, "printer-state-message");
    if (out.why.empty()) out.why = attributeText(response, "printer-state-reasons");
    if (out.why.empty()) out.why = "the CUPS server gives no reason";
    out.model = attributeText(response, "printer-make-and-model");
    c.ippDelete(response);
    return true;
}

// Records why a stopped queue takes no job; -1.
void recordStopped(const std::string& subject, const std::string& name, const std::string& why) {
    setLastError(TL_ERROR_UNREACHABLE, subject + " is stopped: " + why + " (print queue " + name +
                                           " on the CUPS server " + serverName() +
                                           "; cupsenable " + name + " starts it again)");
}

// A stopped queue still takes jobs and piles them up unseen (CUPS stops a
// queue at its first backend failure, by default), a rejecting one takes
// none: both are refused here, before a job is made, with the queue's
// reason. false, with the reason recorded, when the queue cannot take one.
bool queueTakesJobs(const CupsConnection& connection, const std::string& name,
                    bool rawToEverywhere) {
    QueueState q;
    if (!askQueueState(connection, name, q)) return false;
    // A raw job skips the queue's filters: on an IPP Everywhere (driverless)
    // queue it goes to the IPP printer as it is, a document in a format
    // that printer does not print. A receipt printer's queue is raw.
    const bool everywhere = q.model.find("IPP Everywhere") != std::string::npos ||
                            q.model.find("driverless") != std::string::npos;
    if (everywhere && !rawToEverywhere) {
        setLastError(TL_ERROR_NOT_SUPPORTED,
                     "the queue " + name + " prints through IPP Everywhere (" + q.model +
                         "), which would hand a raw receipt job to the printer unfiltered: use a "
                         "raw queue for a receipt printer (lpadmin -p " + name +
                         " -m raw -v DEVICE), or add everywhere=raw to the address (print queue " +
                         name + " on the CUPS server " + serverName() + ")");
        return false;
    }
    if (q.state == IPP_PSTATE_STOPPED) {
        recordStopped("the queue " + name, name, q.why);
        return false;
    }
    if (!q.accepting) {
        setLastError(TL_ERROR_BUSY, "the queue " + name + " is not accepting jobs: " + q.why +
                                        " (print queue " + name + " on the CUPS server " +
                                        serverName() + "; cupsaccept " + name +
                                        " lets it take jobs again)");
        return false;
    }
    return true;
}

// Create-Job on the queue: the new job's id, or 0 with the reason
// recorded. Made here rather than by cupsCreateJob, which first looks the
// queue up on a connection of its own (libcups's default one, which waits
// 60 s for a server that does not answer).
int createJob(const CupsConnection& connection, const std::string& name) {
    const CupsLibrary& c = cups();
    ipp_t* request = c.ippNewRequest(IPP_OP_CREATE_JOB);
    c.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                   printerUri(name).c_str());
    c.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                   c.cupsUser());
    c.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, kJobTitle);
    const std::string resource = "/printers/" + name;
    ipp_t* response = c.cupsDoRequest(connection.http(), request, resource.c_str());
    ipp_attribute_t* id = response ? c.ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    const int jobId = id && !connection.unanswered() && c.cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE
                          ? c.ippGetInteger(id, 0)
                          : 0;
    c.ippDelete(response);
    if (jobId > 0) return jobId;
    if (connection.unanswered()) {
        connection.recordRequestError("opening print queue " + name);
    } else if (c.cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        recordNoSuchQueue(name);
    } else {
        connection.recordRequestError("print queue " + name + " on " + serverName() +
                                      " takes no job");
    }
    return 0;
}

class CupsJob : public QueueJob {
public:
    CupsJob(std::unique_ptr<CupsConnection> connection, std::string name, int jobId)
        : connection_(std::move(connection)),
          name_(std::move(name)),
          jobId_(jobId),
          timeoutMs_(connection_->timeoutMs()) {}

    ~CupsJob() override {
        // An unfinished document leaves the job on the server: it is
        // withdrawn, and the reason the job failed with is kept.
        if (ended_) return;
        const int code = lastErrorCode();
        const std::string why = lastErrorMessage();
        cancel();
        setLastError(code, why);
    }

    // Starts the job's one document; false, with the reason recorded.
    bool startDocument() {
        connection_->startRequest();
        if (cups().cupsStartDocument(connection_->http(), name_.c_str(), jobId_, kJobTitle,
                                     CUPS_FORMAT_RAW, 1) == HTTP_STATUS_CONTINUE)
            return true;
        connection_->recordRequestError("print queue " + name_ + " refused a raw document");
        return false;
    }

    bool add(const char* data, int length) override {
        connection_->startRequest();
        const http_status_t status = cups().cupsWriteRequestData(connection_->http(), data,
                                                                 static_cast<size_t>(length));
        if (status == HTTP_STATUS_CONTINUE) return true;
        const std::string doing = "sending job " + std::to_string(jobId_) + " to print queue " + name_;
        if (status == HTTP_STATUS_ERROR)
            connection_->recordRequestError(doing, true);
        else  // the server answered before the document's end
            setLastError(TL_ERROR_IO, doing + ": the CUPS server answered \"" +
                                          std::string(cups().httpStatus(status)) + "\"");
        return false;
    }

    bool submit() override {
        connection_->startRequest();
        const ipp_status_t status = cups().cupsFinishDocument(connection_->http(), name_.c_str());
        // A response that never came leaves libcups's status of the
        // request before it (a success): only an answer counts.
        if (status <= IPP_STATUS_OK_EVENTS_COMPLETE && !connection_->unanswered()) {
            ended_ = true;
            return true;
        }
        connection_->recordRequestError("print queue " + name_ + " did not take job " +
                                        std::to_string(jobId_));
        return false;
    }

    bool canFollow() const override { return true; }

    // Asks for the job's state until it has printed, failed, or its queue
    // stopped, for at most waitMs.
    bool follow(int waitMs) override {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
        const std::string job = "job " + std::to_string(jobId_) + " on print queue " + name_;
        const CupsLibrary& c = cups();
        for (;;) {
            connection_->startRequest();
            ipp_t* response = askAttributes(*connection_, name_, jobId_,
                                            {"job-state", "job-state-reasons",
                                             "job-printer-state-message"},
                                            "following " + job);
            if (!response) return false;
            ipp_attribute_t* found = c.ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
            const int state = found ? c.ippGetInteger(found, 0) : IPP_JSTATE_PENDING;
            std::string why = attributeText(response, "job-printer-state-message");
            if (why.empty()) why = attributeText(response, "job-state-reasons");
            c.ippDelete(response);
            if (state == IPP_JSTATE_COMPLETED) return true;
            if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED) {
                setLastError(TL_ERROR_IO, job + " was " +
                                              (state == IPP_JSTATE_CANCELED ? "cancelled" : "aborted") +
                                              (why.empty() ? "" : ": " + why));
                return false;
            }
            if (state == IPP_JSTATE_HELD) {
                // CUPS holds a job whose backend failed (and a job held on
                // purpose waits for someone to release it).
                setLastError(TL_ERROR_IO, job + " is held and will not print until it is released" +
                                              (why.empty() ? "" : ": " + why));
                return false;
            }
            QueueState q;
            connection_->startRequest();
            if (!askQueueState(*connection_, name_, q)) return false;
            if (q.state == IPP_PSTATE_STOPPED) {
                recordStopped(job + " has not printed: its queue", name_, q.why);
                return false;
            }
            const auto now = Clock::now();
            if (now >= end) {
                const char* stage = state == IPP_JSTATE_PROCESSING ? "printing"
                                    : state == IPP_JSTATE_STOPPED    ? "stopped"
                                                                     : "waiting";
                setLastError(TL_ERROR_TIMED_OUT,
                             job + " had not printed within " + std::to_string(waitMs) +
                                 " ms: it is still " + stage + (why.empty() ? "" : " (" + why + ")"));
                return false;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kFollowPause));
        }
    }

    bool cancel() override {
        ended_ = true;
        // On a connection of its own: the job's is mid-document, or broken.
        connection_.reset();
        const std::string doing =
            "withdrawing job " + std::to_string(jobId_) + " from print queue " + name_;
        CupsConnection other(timeoutMs_);
        if (!other.connect(doing)) return false;
        other.startRequest();
        if (cups().cupsCancelJob2(other.http(), name_.c_str(), jobId_, 0) <=
                IPP_STATUS_OK_EVENTS_COMPLETE &&
            !other.unanswered())
            return true;
        other.recordRequestError(doing);
        return false;
    }

private:
    static constexpr std::chrono::milliseconds kFollowPause{200};

    std::unique_ptr<CupsConnection> connection_;
    std::string name_;
    int jobId_;
    int timeoutMs_;
    bool ended_ = false;  // submitted or withdrawn
};

// The queues of the configured server, all within the listing's time
// limit.
std::vector<DeviceEntry> askForQueues() {
    std::vector<DeviceEntry> queues;
    // An explicit connection lists the server's queues only (no network
    // discovery) and gives up quickly when there is no server.
    CupsConnection connection(kListTimeoutMs);
    if (!connection.connect("the list of print queues")) return queues;
    connection.startRequest();
    cups_dest_t* dests = nullptr;
    const int count = cups().cupsGetDests2(connection.http(), &dests);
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
    return queues;
}

}  // namespace

std::unique_ptr<QueueJob> beginQueueJob(const std::string& name, int timeoutMs,
                                        bool rawToEverywhere) {
    std::string unavailable;
    if (!cupsLibrary(&unavailable)) {
        setLastError(TL_ERROR_NOT_SUPPORTED,
                     "cannot open print queue " + name + ": " + unavailable);
        return nullptr;
    }
    auto connection = std::make_unique<CupsConnection>(timeoutMs);
    if (!connection->connect("print queue " + name)) return nullptr;
    connection->startRequest();
    if (!queueTakesJobs(*connection, name, rawToEverywhere)) return nullptr;
    connection->startRequest();
    const int jobId = createJob(*connection, name);
    if (jobId <= 0) return nullptr;
    auto job = std::make_unique<CupsJob>(std::move(connection), name, jobId);
    if (!job->startDocument()) return nullptr;
    return job;
}

std::vector<DeviceEntry> listQueues() {
    if (!cupsLibrary()) return {};  // without libcups there are no queues to list
    // A listing is asked for twice in a row (its size, then its text): the
    // one made a moment ago is given again, so that both calls see the
    // same queues and a server that does not answer costs one time limit.
    using Clock = std::chrono::steady_clock;
    static std::mutex mutex;
    static std::vector<DeviceEntry> last;
    static Clock::time_point madeAt;
    static bool made = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!made || Clock::now() - madeAt > std::chrono::milliseconds(kListReuseMs)) {
        last = askForQueues();
        madeAt = Clock::now();
        made = true;
    }
    return last;
}

}  // namespace tilloro::driver

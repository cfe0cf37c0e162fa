// The network back end: a printer's raw TCP port (usually 9100).
//
// Written once for every platform over the socket seam of net_socket.h.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "backends.h"
#include "bounded_io.h"
#include "deadline.h"
#include "ipv4_text.h"
#include "last_error.h"
#include "net_socket.h"
#include "printer_description.h"

namespace tilloro::driver {
namespace {

using net::Socket;

// "InitNetSev"/"CloseNetServ" state: the service holds one start of the
// socket layer; every open connection holds one more of its own, so a
// connection keeps working even if the service is stopped under it.
std::mutex serviceMutex;
bool serviceStarted = false;

// How often a wait looks at the socket's unacknowledged count, to see
// whether the printer is still taking bytes while there is no room yet.
constexpr int kProgressCheckMs = 50;

// How often a write held back by the back end's own bound on outstanding
// bytes (net::SendLimits) looks whether the printer acknowledged some: at
// most 64 KiB per look caps such a connection at about 13 MB/s.
constexpr int kBoundedCheckMs = 5;

// Writes shorter than this coalesce while they follow each other.
constexpr int kCoalesceBelowBytes = 16 << 10;

// Notices the printer taking bytes of ours: the socket's count of
// unacknowledged bytes going down. Where the platform cannot count, no
// progress is ever seen and waits are bounded by the plain timeout.
class ProgressWatch {
public:
    using Handed = std::atomic<std::uint64_t>;
    ProgressWatch(Socket s, const Handed& handed)
        : socket_(s), handed_(handed), outstanding_(count()) {}

    // True while there is something whose going would count as progress.
    bool watching() const { return outstanding_ > 0; }

    // The longest single wait before looking again.
    int slice(int remainingMs) const {
        return watching() && remainingMs > kProgressCheckMs ? kProgressCheckMs : remainingMs;
    }

    // True if some of the outstanding bytes went since the last look.
    bool progressed() {
        const long now = count();
        const bool took = now >= 0 && now < outstanding_;
        if (now >= 0 || outstanding_ < 0) outstanding_ = now;
        return took;
    }

    // The bytes not acknowledged at the last look that could tell (-1:
    // none could).
    long outstanding() const { return outstanding_; }

private:
    long count() const {
        return net::outstandingBytes(socket_, handed_.load(std::memory_order_relaxed));
    }

    const Socket socket_;
    const Handed& handed_;
    long outstanding_;
};

// How the reasons name a printer: "network printer 10.1.2.3:9100",
// and the address that "tilloro status" takes for it.
struct PrinterName {
    std::string address;
    unsigned int port = 0;

    std::string what() const { return tilloro::address::describeNetwork(address, port); }
    std::string uri() const {
        tilloro::address::PrinterAddress a;
        a.host = address;
        a.port = port;
        return tilloro::address::format(a);
    }
};

// The reason for a connection that failed with a system error.
void setConnectionError(const PrinterName& name, const char* doing, int error) {
    setLastError(codeForSystemError(error), name.what() + ": " + doing + " failed: " +
                                                systemErrorText(error));
}

class NetPort final : public Port {
public:
    NetPort(Socket socket, int timeoutMs, PrinterName name, net::SendLimits limits)
        : socket_(socket), timeoutMs_(timeoutMs), name_(std::move(name)), limits_(limits) {}
    NetPort(const NetPort&) = delete;
    NetPort& operator=(const NetPort&) = delete;

    // Runs when the last user lets go: after finish() (the close entry),
    // or at exit without it. A plain close there hands what is still
    // queued to the system, which goes on sending it, and waits for
    // nothing: a program's exit must not wait on printers.
    ~NetPort() override {
        if (!closing_.load(std::memory_order_relaxed)) {
            holdSegments(false);
            dropPendingInput();  // unread input would make the close a reset
        }
        net::closeSocket(socket_);
        net::stopSocketLayer();
    }

    // The close: ends the job gracefully (closeGracefully) and says whether
    // the printer acknowledged all of it. A write still waiting in another
    // thread fails at once, and no call after this one sends anything.
    // The socket itself is closed by the destructor, once no call is
    // using it any more.
    int finish() override {
        closing_.store(true, std::memory_order_relaxed);
        return closeGracefully();
    }

    int read(char* buffer, int length) override { return readWithin(buffer, length, timeoutMs_); }

    int readWithin(char* buffer, int length, int timeoutMs) override {
        ReadInProgress reading(*this);  // a request written just before must leave now
        if (followsWrite_.load(std::memory_order_relaxed))
            followsWrite_.store(false, std::memory_order_relaxed);
        auto tryRecv = [this](char* bytes, int count) {
            const int n = net::recvSome(socket_, bytes, count);
            if (n > 0) return n;
            if (n == 0) return io::kClosed;
            return net::wouldBlock() ? io::kNotReady : io::kFailed;
        };
        auto waitReadable = [this](int waitMs) { return net::waitSocket(socket_, false, waitMs); };
        io::Ending ending = io::Ending::Done;
        int got = 0;
        if (net::kReceiveWithTimeout && timeoutMs > 0 &&
            !reading_.exchange(true, std::memory_order_acquire)) {
            got = receiveWithin(buffer, length, timeoutMs, &ending);
            reading_.store(false, std::memory_order_release);
        } else {  // no timeout, or another thread is reading: poll, then receive
            got = io::readSome(buffer, length, timeoutMs, tryRecv, waitReadable, &ending,
                               io::First::Wait);
        }
        if (got < 0) {
            if (ending == io::Ending::Closed)
                setLastError(TL_ERROR_DISCONNECTED, name_.what() + " closed the connection");
            else
                setConnectionError(name_, "reading", net::lastSocketError());
        }
        return got;
    }

private:
    // A read that waits in recv() itself (kReceiveWithTimeout), under the
    // read rules of bounded_io.h. The socket's receive timeout is set only
    // when it differs from the last one; one reader at a time (reading_)
    // uses it, so no other reader's timeout can stretch this one's wait.
    int receiveWithin(char* buffer, int length, int timeoutMs, io::Ending* ending) {
        Deadline deadline(timeoutMs);
        for (int waitMs = timeoutMs;;) {
            if (waitMs != receiveTimeoutMs_) {
                if (!net::setReceiveTimeout(socket_, waitMs)) {
                    *ending = io::Ending::Failed;
                    return -1;
                }
                receiveTimeoutMs_ = waitMs;
            }
            const int n = net::recvWaiting(socket_, buffer, length);
            if (n > 0) return n;
            if (n == 0) {
                *ending = io::Ending::Closed;
                return -1;
            }
            if (!net::wouldBlock() && !net::interrupted()) {
                *ending = io::Ending::Failed;
                return -1;
            }
            waitMs = deadline.remainingMs();
            if (waitMs == 0) {
                *ending = io::Ending::TimedOut;
                return 0;
            }
        }
    }

    // While a read waits for an answer, nothing on the socket is held back:
    // the request it waits for, and anything another thread writes
    // meanwhile, leave at once. (Taking the hold off sends what waits, but
    // what the kernel cannot send at that moment goes later under the
    // socket's mode then; a writer thread holding segments again would
    // keep the end of a request back for up to 200 ms.)
    class ReadInProgress {
    public:
        explicit ReadInProgress(NetPort& port) : port_(port) {
            if (!net::kCoalesceSmallWrites) return;
            std::lock_guard<std::mutex> lock(port_.modeMutex_);
            ++port_.readsInProgress_;
            port_.setHolding(false);
        }
        ~ReadInProgress() {
            if (!net::kCoalesceSmallWrites) return;
            std::lock_guard<std::mutex> lock(port_.modeMutex_);
            --port_.readsInProgress_;
        }
        ReadInProgress(const ReadInProgress&) = delete;
        ReadInProgress& operator=(const ReadInProgress&) = delete;

    private:
        NetPort& port_;
    };

    // Switches between sending every write at once and holding partial
    // segments back for the writes that follow (see holdPartialSegments);
    // never holds while a read waits or once the close has begun. The
    // mode is decided and set under one lock, so the recorded mode stays
    // true to the socket when a reader and a writer switch at the same
    // time; only a change of mode costs a system call.
    void holdSegments(bool hold) {
        if (!net::kCoalesceSmallWrites) return;
        std::lock_guard<std::mutex> lock(modeMutex_);
        setHolding(hold && readsInProgress_ == 0 && !closing_.load(std::memory_order_relaxed));
    }

    void setHolding(bool hold) {  // under modeMutex_
        if (holding_ != hold && net::holdPartialSegments(socket_, hold)) holding_ = hold;
    }

    void writeFailed(io::Ending ending, int sent) {
        if (closing_.load(std::memory_order_relaxed))
            setLastError(TL_ERROR_DISCONNECTED,
                         name_.what() + ": the stream was closed while this write waited");
        else if (ending == io::Ending::TimedOut)
            setLastError(TL_ERROR_TIMED_OUT,
                         tilloro::address::tookNoDataReason("the printer", timeoutMs_, name_.uri()) +
                             acceptedBeforeStop(sent));
        else {
            const int error = net::lastSocketError();
            writeError_.store(error, std::memory_order_relaxed);
            setConnectionError(name_, "sending", error);
        }
    }

    // What the local socket took of a write that stopped: it queues bytes
    // the printer may never have read.
    static std::string acceptedBeforeStop(int sent) {
        if (sent <= 0) return std::string();
        return "; the connection accepted " + std::to_string(sent) +
               " bytes of this write, not all of which need have reached the printer";
    }

    auto sender() {
        return [this](const char* bytes, int count) {
            if (closing_.load(std::memory_order_relaxed)) return io::kFailed;
            const long outstanding =
                limits_.boundByOutstanding
                    ? net::outstandingBytes(socket_, handed_.load(std::memory_order_relaxed))
                    : -1;
            const int allowed = net::sendAllowance(limits_, outstanding);
            if (allowed <= 0) return io::kNotReady;
            const int n = net::sendSome(socket_, bytes, std::min(count, allowed));
            if (n > 0) {
                handed_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
                return n;
            }
            return n == 0 || net::wouldBlock() ? io::kNotReady : io::kFailed;
        };
    }

    // No room yet: wait for room, but a printer that is reading what was
    // sent already is progress too, even before room appears. Where the
    // back end itself bounds what is outstanding, "room" is the printer
    // acknowledging bytes, which only the progress check sees. A close in
    // another thread ends the wait within one progress check.
    auto writableWait() {
        return [this](int waitMs) {
            ProgressWatch watch(socket_, handed_);
            Deadline deadline(waitMs);
            for (;;) {
                const int slice = std::min(watch.slice(deadline.remainingMs()), kProgressCheckMs);
                const int ready = limits_.boundByOutstanding && watch.watching()
                                      ? sleepFor(std::min(slice, kBoundedCheckMs))
                                      : net::waitSocket(socket_, true, slice);
                if (closing_.load(std::memory_order_relaxed)) return -1;
                if (ready != 0) return ready;
                if (watch.watching() && watch.progressed()) return io::kProgressed;
                if (deadline.expired()) return 0;
            }
        };
    }

    static int sleepFor(int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    }

public:
    // The first write after a read (a status request, or the start of a
    // job) leaves at once; from the second small write in a row on, the
    // socket holds partial segments until the next read, a large write or
    // the close sends what waits. So a request-and-answer loop never
    // switches modes, a job written in small pieces leaves in full
    // segments, and nothing here waits for an acknowledgement. A large
    // write is full segments already: holding its tail back gains nothing,
    // and Linux can then miss the wake-up for room under the unsent limit
    // (a wait would run to its progress check, 50 ms).
    int write(const char* data, int length) override {
        if (length >= kCoalesceBelowBytes)
            holdSegments(false);
        else if (followsWrite_.load(std::memory_order_relaxed))
            holdSegments(true);
        if (!followsWrite_.load(std::memory_order_relaxed))
            followsWrite_.store(true, std::memory_order_relaxed);
        io::Ending ending = io::Ending::Done;
        const int sent = io::writeAll(data, length, timeoutMs_, sender(), writableWait(), &ending);
        if (sent < length) writeFailed(ending, sent);
        return sent;
    }

private:
    // How the printer's side stood when the close last looked.
    enum class Peer { Open, Closed, Failed };

    // Reads and drops what the printer has sent, until nothing more is
    // there or the deadline passes (a printer may send without pause).
    Peer discardInput(const Deadline& deadline) {
        char scratch[4096];
        do {
            const int n = net::recvSome(socket_, scratch, sizeof scratch);
            if (n == 0) return Peer::Closed;
            if (n < 0) return net::wouldBlock() ? Peer::Open : Peer::Failed;
        } while (!deadline.expired());
        return Peer::Open;
    }

    // Drops what input is there now, without waiting (at most 1 MiB: a
    // printer that sends without pause gets its reset).
    void dropPendingInput() {
        char scratch[4096];
        for (int i = 0; i < 256 && net::recvSome(socket_, scratch, sizeof scratch) > 0; ++i) {
        }
    }

    // A plain close with unread input makes TCP send a reset, and a reset
    // can destroy the end of the job still on its way to the printer. So:
    // drop pending input, announce the end of the job, let the printer
    // read it all and close its side, and only then close. Every step is
    // bounded by one deadline of the I/O timeout, which restarts only while
    // the printer keeps taking bytes of the job, never for its input.
    // Returns 0 when the printer acknowledged every byte of the job, -1
    // with the reason recorded when it did not or that cannot be told.
    int closeGracefully() {
        Deadline deadline(timeoutMs_);
        {
            std::lock_guard<std::mutex> lock(modeMutex_);
            setHolding(false);
        }
        Peer peer = discardInput(deadline);
        int error = peer == Peer::Failed ? net::lastSocketError() : 0;
        if (peer == Peer::Open) net::shutdownSend(socket_);
        ProgressWatch watch(socket_, handed_);
        while (peer == Peer::Open && !deadline.expired()) {
            const int slice = watch.slice(deadline.remainingMs());
            const int ready = net::waitSocket(socket_, false, slice);
            if (ready > 0) peer = discardInput(Deadline(slice));
            if (ready < 0 || peer == Peer::Failed) {
                peer = Peer::Failed;
                error = net::lastSocketError();
            }
            if (watch.watching() && watch.progressed()) deadline = Deadline(timeoutMs_);
        }
        // The printer closed its side; the last acknowledgements may still
        // be on their way (or it closed without reading, and they never come).
        while (peer == Peer::Closed && watch.watching() && !deadline.expired()) {
            sleepFor(std::min(deadline.remainingMs(), 10));
            if (watch.progressed()) deadline = Deadline(timeoutMs_);
        }
        watch.progressed();  // the last word on what is outstanding
        // A write that failed already (a reset it saw) may have left the
        // socket nothing more to report to the close.
        const int writeError = writeError_.load(std::memory_order_relaxed);
        if (peer != Peer::Failed && writeError != 0) {
            peer = Peer::Failed;
            error = writeError;
        }
        return closeOutcome(peer, watch.outstanding(), error);
    }

    // 0 when the printer acknowledged everything and did not reset the
    // connection (it may have kept it open), -1 with the reason. A reset
    // at the close fails it even after every byte was acknowledged: a
    // printer resets when it closes with input unread, and what its TCP
    // acknowledged may be part of that.
    int closeOutcome(Peer peer, long outstanding, int error) {
        const std::string timeout = std::to_string(timeoutMs_) + " ms";
        if (peer == Peer::Failed) {
            const int code = codeForSystemError(error);
            const std::string ended =
                name_.what() + " ended the connection (" + systemErrorText(error) + ") ";
            setLastError(code == TL_ERROR_IO ? TL_ERROR_DISCONNECTED : code,
                         outstanding == 0
                             ? ended + "at the close, after its network side acknowledged every "
                                       "byte: the end of the job may have been dropped unread"
                             : ended + "before it acknowledged " + lostPart(outstanding) +
                                   ": it may not have printed");
            return -1;
        }
        if (outstanding == 0) return 0;
        if (outstanding < 0 && peer == Peer::Closed) return 0;  // it read to our end, then closed
        const std::string lost = lostPart(outstanding);
        if (peer == Peer::Closed)
            setLastError(TL_ERROR_DISCONNECTED, name_.what() + " closed the connection before it "
                                                               "acknowledged " + lost +
                                                    ": it may not have printed");
        else if (outstanding > 0)
            setLastError(TL_ERROR_TIMED_OUT, name_.what() + " took nothing more for " + timeout +
                                                 " at the close and did not acknowledge " + lost +
                                                 ": is it out of paper, open or offline?");
        else
            setLastError(TL_ERROR_TIMED_OUT,
                         name_.what() + " did not end the connection within " + timeout +
                             " of the close, and this system cannot tell whether it took " + lost);
        return -1;
    }

    static std::string lostPart(long outstanding) {
        return outstanding > 0 ? "the last " + std::to_string(outstanding) + " bytes of the job"
                               : "the end of the job";
    }

    const Socket socket_;
    const int timeoutMs_;
    const PrinterName name_;
    const net::SendLimits limits_;
    std::mutex modeMutex_;
    bool holding_ = false;     // the socket holds partial segments; under modeMutex_
    int readsInProgress_ = 0;  // reads waiting now; under modeMutex_
    std::atomic<bool> closing_{false};  // the close has begun: nothing more is sent
    std::atomic<std::uint64_t> handed_{0};  // bytes handed to the socket in all
    std::atomic<int> writeError_{0};        // the system error of a write that failed
    std::atomic<bool> reading_{false};  // a read waits in recv() (receiveWithin)
    int receiveTimeoutMs_ = 0;          // the socket's receive timeout; only while reading_
    // Whether the last call was a write. Shared by a reader and a writer
    // thread it only steers when to coalesce; holding_ stays exact.
    std::atomic<bool> followsWrite_{false};
};

// Owns a socket, or one start of the socket layer, until released, so
// that an open failing halfway (an exception from building its reason
// included) gives it back.
class SocketHold {
public:
    explicit SocketHold(Socket s) : socket_(s) {}
    ~SocketHold() {
        if (socket_ != net::kInvalidSocket) net::closeSocket(socket_);
    }
    SocketHold(const SocketHold&) = delete;
    SocketHold& operator=(const SocketHold&) = delete;
    Socket get() const { return socket_; }
    Socket release() {
        const Socket s = socket_;
        socket_ = net::kInvalidSocket;
        return s;
    }

private:
    Socket socket_;
};

class SocketLayerHold {
public:
    SocketLayerHold() = default;
    ~SocketLayerHold() {
        if (held_) net::stopSocketLayer();
    }
    SocketLayerHold(const SocketLayerHold&) = delete;
    SocketLayerHold& operator=(const SocketLayerHold&) = delete;
    void release() { held_ = false; }

private:
    bool held_ = true;
};

// The reason for a connect that failed with error (not a timeout).
void connectFailed(const PrinterName& name, int error) {
    const int code = codeForSystemError(error);
    if (code == TL_ERROR_REFUSED && name.port == 9100)
        setLastError(code, name.what() + " refused the connection: is the printer's raw port "
                                         "(9100) turned on in its network settings?");
    else if (code == TL_ERROR_REFUSED)
        setLastError(code, name.what() + " refused the connection: is " + std::to_string(name.port) +
                               " the printer's raw port (usually 9100)?");
    else if (code == TL_ERROR_UNREACHABLE)
        setLastError(code, name.what() + " cannot be reached (" + systemErrorText(error) +
                               "): is this computer on the printer's network?");
    else
        setConnectionError(name, "connecting", error);
}

// Connects within timeoutMs. Returns the connected socket or kInvalidSocket,
// with the reason recorded.
Socket connectWithin(const net::Address& address, int timeoutMs, const PrinterName& name,
                     net::SendLimits& limits) {
    SocketHold hold(net::openTcpSocket(address.family));
    const Socket s = hold.get();
    if (s == net::kInvalidSocket) {
        setConnectionError(name, "creating a socket", net::lastSocketError());
        return s;
    }
    net::prepareConnect(s, timeoutMs);
    Deadline deadline(timeoutMs);
    const int started = net::startConnect(s, address.get(), address.length);
    bool connected = started == 1;
    if (started < 0) {
        connectFailed(name, net::lastSocketError());
    } else if (started == 0) {
        const int finished = net::waitConnect(s, deadline.remainingMs());
        const int error = finished == 1 ? net::pendingError(s) : 0;
        connected = finished == 1 && error == 0;
        if (finished == 0)
            setLastError(TL_ERROR_TIMED_OUT, "no answer from " + name.what() + " within " +
                                                 std::to_string(timeoutMs) +
                                                 " ms: is it on and on this network?");
        else if (finished < 0)
            setConnectionError(name, "waiting for the connection", net::lastSocketError());
        else if (error != 0)
            connectFailed(name, error);
    }
    if (!connected) return net::kInvalidSocket;
    net::connected(s);
    net::setNoDelay(s, true);
    limits = net::limitUnsentBytes(s);
    net::enableKeepAlive(s);
    return hold.release();
}

}  // namespace

void startNetworkService() {
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (!serviceStarted) serviceStarted = net::startSocketLayer();
}

void stopNetworkService() {
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (serviceStarted) net::stopSocketLayer();
    serviceStarted = false;
}

PortPtr openNetwork(const char* address, unsigned int port, int timeoutMs) {
    if (timeoutMs <= 0) timeoutMs = kDefaultIoTimeoutMs;
    PrinterName name{address, port};
    if (port < 1 || port > 65535) {
        setLastError(TL_ERROR_BAD_ARGUMENT, name.what() + ": the TCP port must be 1 to 65535");
        return nullptr;
    }
    net::Address parsed;
    if (!net::parseNumericAddress(address, port, parsed)) {
        // This entry takes numbers only; TilloroEx looks names up before it
        // calls it (TlOpenUriA/W with tcp://NAME).
        setLastError(TL_ERROR_BAD_ARGUMENT,
                     "\"" + name.address + "\" " +
                         (ipv4::looksNumeric(name.address)
                              ? "is no IPv4 address (write four decimal numbers 0 to 255, "
                                "e.g. 192.168.1.50)"
                              : "is not a numeric IPv4 or IPv6 address (this entry takes no host "
                                "names; TilloroEx looks one up in the address tcp://" +
                                    name.address + ")"));
        return nullptr;
    }
    if (!net::startSocketLayer()) {  // held by the connection
        setLastError(TL_ERROR_IO, name.what() + ": the system's socket layer cannot be started");
        return nullptr;
    }
    SocketLayerHold layer;
    net::SendLimits limits;
    SocketHold s(connectWithin(parsed, timeoutMs, name, limits));
    if (s.get() == net::kInvalidSocket) return nullptr;
    PortPtr result(new (std::nothrow) NetPort(s.get(), timeoutMs, std::move(name), limits));
    if (!result) {
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory connecting to " + std::string(address));
        return nullptr;
    }
    s.release();  // the port closes it, and stops the layer
    layer.release();
    return result;
}

}  // namespace tilloro::driver

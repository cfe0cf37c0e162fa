/*
 * Plays the printer from one background thread on a loopback port. run() listens and takes one
 * connection at a time, serve() reads it in short waits, and handle() picks status and
 * confirmation requests out of the bytes and gathers the rest as the receipt. Tests steer it from
 * their own thread through atomics, which the printer's thread sees at its next pass, and read the
 * stored receipts under the mutex. The port is fixed before the thread starts and stays the same
 * while the printer goes off and on again.
 */
#include "scripted_printer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>

namespace {

using loopback::Socket;

void closeSocket(Socket s) { loopback::close(s); }

// A listener on 127.0.0.1:port (0: any free port).
Socket listenOn(unsigned short port, unsigned short& bound) {
    Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == loopback::noSocket) return s;
    int on = 1;
    // On Linux this lets run() listen on the same port again after Off, while old connections
    // still linger in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
#ifdef _WIN32
    int length = sizeof a;
#else
    socklen_t length = sizeof a;
#endif
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        closeSocket(s);
        return loopback::noSocket;
    }
    bound = ntohs(a.sin_port);
    return s;
}

Socket acceptWithin(Socket listener, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener, &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    if (select(static_cast<int>(listener) + 1, &set, nullptr, nullptr, &tv) <= 0) return loopback::noSocket;
    return accept(listener, nullptr, nullptr);
}

// One recv waiting up to ms: the count appended to out, 0 at the end of the
// stream, -1 when nothing came, -2 on an error (a reset).
int recvWithin(Socket s, std::string& out, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    if (select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) <= 0) return -1;
    char buffer[4096];
    const int n = static_cast<int>(recv(s, buffer, sizeof buffer, 0));
    if (n < 0) return -2;
    out.append(buffer, static_cast<size_t>(n));
    return n;
}

// The replies to DLE EOT 1..4 (fixed bits 1 and 4 set).
char statusReply(int request, Condition condition) {
    const bool paperOut = condition == Condition::PaperOut;
    const bool coverOpen = condition == Condition::CoverOpen;
    // Out of paper, request 1 gets 0x12 | 0x08 = 0x1a, request 2 gets 0x32 and request 4 gets
    // 0x72; request 3 stays 0x12 in each condition.
    unsigned char reply = 0x12;
    if (request == 1 && (paperOut || coverOpen)) reply |= 0x08;  // offline
    if (request == 2 && coverOpen) reply |= 0x04;
    if (request == 2 && paperOut) reply |= 0x20;  // stopped by paper end
    if (request == 4 && paperOut) reply |= 0x60;
    return static_cast<char>(reply);
}

// The length is given because the fifth byte is 00, which would end a C string. The 06 00 counts
// what follows: 30 30 and the 4 characters of the id.
const std::string kConfirmRequest("\x1d\x28\x48\x06\x00\x30\x30", 7);

}  // namespace

// The probe only finds a free port number; run() opens the real listener on it. If none is found,
// port_ stays 0, ok() is false and no thread starts.
ScriptedPrinter::ScriptedPrinter() {
    loopback::startSockets();
    unsigned short port = 0;
    const Socket probe = listenOn(0, port);
    if (probe == loopback::noSocket) return;
    closeSocket(probe);
    port_ = port;
    thread_ = std::thread([this] { run(); });
}

ScriptedPrinter::~ScriptedPrinter() {
    // The thread looks at this flag between waits of at most 50 ms, so a silent client does not
    // hold up the join.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedPrinter::address(int timeoutMs) const {
    return "tcp://127.0.0.1:" + std::to_string(port_) + "?timeout=" + std::to_string(timeoutMs);
}

void ScriptedPrinter::set(Condition condition) { condition_ = condition; }

std::vector<ScriptedPrinter::Receipt> ScriptedPrinter::receipts() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return receipts_;
}

int ScriptedPrinter::received(const std::string& text) const {
    int n = 0;
    for (const Receipt& r : receipts())
        if (r.bytes.find(text) != std::string::npos) ++n;
    return n;
}

void ScriptedPrinter::run() {
    Socket listener = loopback::noSocket;
    while (!stopping_) {
        if (condition_ == Condition::Off) {
            // With the listener closed new connections are refused; merely not accepting would
            // leave them waiting in the backlog.
            if (listener != loopback::noSocket) closeSocket(listener);
            listener = loopback::noSocket;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (listener == loopback::noSocket) {
            unsigned short bound = 0;
            listener = listenOn(port_, bound);
            if (listener == loopback::noSocket) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
        }
        const Socket connection = acceptWithin(listener, 50);
        if (connection == loopback::noSocket) continue;
        ++connections_;
        serve(connection);
    }
    if (listener != loopback::noSocket) closeSocket(listener);
}

void ScriptedPrinter::serve(Socket connection) {
    std::string pending;
    std::string receipt;
    std::vector<std::pair<std::string, long long>> unanswered;  // confirmations not sent yet, and when due
    bool keep = true;
    while (keep && !stopping_) {
        if (condition_ == Condition::Off) {  // switched off: gone without a word
            loopback::resetAndClose(connection);
            connection = loopback::noSocket;
            break;
        }
        const int n = recvWithin(connection, pending, 20);
        // -1 only means nothing came within 20 ms; handle() still runs then, since a confirmation
        // may have fallen due.
        if (n == 0 || n == -2) break;  // the client closed
        keep = handle(connection, pending, receipt, unanswered);
        if (!keep) {
            loopback::resetAndClose(connection);
            connection = loopback::noSocket;
        }
    }
    if (connection != loopback::noSocket) closeSocket(connection);
    // Bytes after the last confirmation request, or a job that never got that far, are kept with
    // an empty id.
    if (!receipt.empty()) {
        std::lock_guard<std::mutex> hold(mutex_);
        receipts_.push_back({receipt, ""});
    }
}

bool ScriptedPrinter::handle(Socket connection, std::string& pending, std::string& receipt,
                             std::vector<std::pair<std::string, long long>>& unanswered) {
    using namespace std::chrono;
    const long long nowMs = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const Condition now = condition_;
    size_t at = 0;
    while (at < pending.size()) {
        if (pending[at] == '\x10') {  // DLE EOT n
            if (pending.size() - at < 3) break;
            if (pending[at + 1] == '\x04') {
                loopback::sendAll(connection, std::string(1, statusReply(pending[at + 2], now)));
                at += 3;
                continue;
            }
        }
        if (pending[at] == '\x1d' && pending.compare(at, 3, kConfirmRequest, 0, 3) == 0) {
            if (pending.size() - at < kConfirmRequest.size() + 4) break;
            if (pending.compare(at, kConfirmRequest.size(), kConfirmRequest) == 0) {
                const std::string id = pending.substr(at + kConfirmRequest.size(), 4);
                {
                    std::lock_guard<std::mutex> hold(mutex_);
                    // Stored when the request arrives, before any confirmation is sent, so an id
                    // here does not prove that the client got its answer.
                    receipts_.push_back({receipt, id});
                }
                receipt.clear();
                // With a print time of 40 ms, a request handled at 1000 is due at 1040. Under
                // NeverConfirm nothing is queued, so a later Ready does not confirm it either.
                if (now != Condition::NeverConfirm) unanswered.emplace_back(id, nowMs + printTimeMs_);
                at += kConfirmRequest.size() + 4;
                if (now == Condition::PaperRunsOut) {
                    condition_ = Condition::PaperOut;  // the status replies that follow say so
                    // The bytes left over wait in pending for the next call, which sees PaperOut.
                    break;
                }
                continue;
            }
        }
        // Complete requests were handled above, so the drop falls on the first byte of receipt
        // content, not on a status request.
        if (now == Condition::DropMidJob) {  // what arrived so far, then gone
            receipt += pending.substr(at);
            pending.clear();
            return false;
        }
        receipt.push_back(pending[at++]);
    }
    pending.erase(0, at);
    // A printer prints, and confirms, only when it is ready.
    while (condition_ == Condition::Ready && !unanswered.empty() && unanswered.front().second <= nowMs) {
        // The answer is 37 22, the id and a 00, 7 bytes in all; the 00 is added as a char because
        // a C string would lose it.
        loopback::sendAll(connection, std::string("\x37\x22", 2) + unanswered.front().first + '\0');
        unanswered.erase(unanswered.begin());
    }
    return true;
}

// A receipt printer played on loopback for the spool's tests, on Linux and
// under Wine. It answers the status requests DLE EOT 1..4 as an ESC/POS
// printer does in its current condition, and the print confirmation
// request GS ( H fn 48 with 37 22 id 00 once it is "printed" (at once when
// ready; when it is ready again after paper out or cover open). It keeps
// every receipt it was sent: the bytes before each confirmation request,
// and what a dropped connection left without one.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

enum class Condition {
    Ready,
    Off,           // not listening: connections are refused
    PaperOut,      // online bits as a printer out of paper reports them
    CoverOpen,
    NeverConfirm,  // takes everything, answers status, never confirms
    DropMidJob,    // resets the connection once a receipt's first bytes arrive
    PaperRunsOut,  // ready until a receipt has arrived, then out of paper (it prints when ready again)
};

class ScriptedPrinter {
public:
    ScriptedPrinter();
    ~ScriptedPrinter();
    ScriptedPrinter(const ScriptedPrinter&) = delete;
    ScriptedPrinter& operator=(const ScriptedPrinter&) = delete;

    bool ok() const { return port_ != 0; }
    unsigned short port() const { return port_; }
    // "tcp://127.0.0.1:PORT?timeout=MS"
    std::string address(int timeoutMs = 1000) const;

    void set(Condition condition);
    // How long printing a receipt takes before it is confirmed (0 at first).
    void setPrintTime(int ms) { printTimeMs_ = ms; }

    struct Receipt {
        std::string bytes;          // without the confirmation request
        std::string confirmation;   // its 4-character id; "" when the connection ended first
    };
    std::vector<Receipt> receipts() const;
    // Receipts (whole or cut short) containing text.
    int received(const std::string& text) const;
    int connections() const { return connections_; }

private:
    void run();
    void serve(loopback::Socket connection);
    // Handles what has arrived; false when the connection is to be dropped.
    bool handle(loopback::Socket connection, std::string& pending, std::string& receipt,
                std::vector<std::pair<std::string, long long>>& unanswered);

    unsigned short port_ = 0;
    std::atomic<Condition> condition_{Condition::Ready};
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> printTimeMs_{0};
    mutable std::mutex mutex_;
    std::vector<Receipt> receipts_;
    std::thread thread_;
};

// A port on a POSIX descriptor (terminal, printer device node, FIFO), with
// the bounded reads and writes of posix_io.h. The serial, parallel and USB
// node back ends open and set up the descriptor; this class does the I/O
// and closes it. A derived class that must flush on close does so in its
// finish() or destructor, which run before the descriptor is closed here.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>

#include "deadline.h"
#include "port.h"
#include "posix_io.h"

namespace tilloro::driver {

// When a device has sent what write(2) took from it.
enum class Completion {
    // By the time write(2) returns (a FIFO, the parallel port driver lp),
    // or in a queue the port drains itself (a terminal).
    InWrite,
    // Later: the kernel's USB printer driver (usblp) on a non-blocking
    // descriptor takes up to kUsblpTransfer bytes as one transfer, counts
    // them as written and returns at once; the transfer may still fail,
    // and closing the descriptor kills it. The node reports POLLOUT once
    // the last transfer has ended (or found the printer out of paper).
    Later,
};

// The size of one usblp transfer (USBLP_BUF_SIZE).
constexpr int kUsblpTransfer = 8192;

// Port is a virtual base: a USB node device is both a descriptor port and a
// USB device (usb_device.h).
class FdPort : public virtual Port {
public:
    // How the reasons of failed reads and writes name the port: what
    // ("serial port /dev/ttyS0") and the printer address that "tilloro
    // status" takes for it. With an empty what, the port records no
    // reasons (the class above it does).
    struct Naming {
        std::string what;
        std::string address;
    };

    // Takes ownership of fd. readable: false for a descriptor opened
    // write-only, whose reads then fail at once. Whether a write can raise
    // SIGPIPE (a FIFO or socket) is asked once, here. calls: the device's
    // calls (posix_io.h), which must outlive the port.
    FdPort(int fd, bool readable, int timeoutMs = kDefaultIoTimeoutMs, Naming naming = {},
           Completion completion = Completion::InWrite,
           posixio::DeviceCalls& calls = posixio::systemCalls())
        : fd_(fd),
          readable_(readable),
          timeoutMs_(timeoutMs),
          pipeSignals_(posixio::canRaiseSigpipe(fd)),
          terminal_(isatty(fd) == 1),
          naming_(std::move(naming)),
          completion_(completion),
          calls_(calls) {}
    ~FdPort() override;
    FdPort(const FdPort&) = delete;
    FdPort& operator=(const FdPort&) = delete;

    int write(const char* data, int length) override;
    int read(char* buffer, int length) override;
    int readWithin(char* buffer, int length, int timeoutMs) override;
    // With Completion::Later: waits up to the timeout for the device to end
    // its last transfer; -1, with the count it did not take, when it did
    // not (see LastTransfer).
    int finish() override;

protected:
    int fd() const { return fd_; }
    int timeoutMs() const { return timeoutMs_; }
    posixio::DeviceCalls& calls() const { return calls_; }

    // How the device's last transfer ended, as the close found it.
    struct LastTransfer {
        enum Ending { Done, TimedOut, HungUp, Failed } ending = Done;
        int notTaken = 0;  // the bytes of it still in the device's hands
        int error = 0;     // errno, for Failed
    };
    // Waits up to the timeout for the last transfer a Completion::Later
    // device took to end. Done at once for Completion::InWrite.
    LastTransfer waitForLastTransfer();

    // The reason for a last transfer that did not end, starting with
    // subject ("the parallel port /dev/usb/lp0"); status: the port's
    // IEEE 1284 status byte, or -1 when unknown; statusAddress: the
    // address "tilloro status" takes for the port ("" for none).
    std::string lastTransferReason(const std::string& subject, const std::string& statusAddress,
                                   const LastTransfer& t, int status) const;

    // The port's status byte by LPGETSTATUS, or -1 where the device does
    // not answer it (errno set).
    int printerPortStatus() const;

private:
    static void taken(void* self, int count);

    const int fd_;
    const bool readable_;
    const int timeoutMs_;
    const posixio::Sigpipe pipeSignals_;
    // A terminal fails with EIO once hung up (and is no terminal to
    // isatty() then): asked at the open.
    const bool terminal_;
    const Naming naming_;
    const Completion completion_;
    posixio::DeviceCalls& calls_;
    // Completion::Later: the bytes of the transfer the device took last,
    // which may not have ended yet.
    std::atomic<int> inFlight_{0};
};

}  // namespace tilloro::driver

// A port on a POSIX descriptor (terminal, printer device node, FIFO), with
// the bounded reads and writes of posix_io.h. The serial, parallel and USB
// node back ends open and set up the descriptor; this class does the I/O
// and closes it. A derived class that must flush on close does so in its
// destructor, which runs before the descriptor is closed here.
#pragma once

#include <string>
#include <utility>

#include "deadline.h"
#include "port.h"
#include "posix_io.h"

namespace tilloro::driver {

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
    // SIGPIPE (a FIFO or socket) is asked once, here.
    FdPort(int fd, bool readable, int timeoutMs = kDefaultIoTimeoutMs, Naming naming = {})
        : fd_(fd),
          readable_(readable),
          timeoutMs_(timeoutMs),
          pipeSignals_(posixio::canRaiseSigpipe(fd)),
          naming_(std::move(naming)) {}
    ~FdPort() override;
    FdPort(const FdPort&) = delete;
    FdPort& operator=(const FdPort&) = delete;

    int write(const char* data, int length) override;
    int read(char* buffer, int length) override;
    int readWithin(char* buffer, int length, int timeoutMs) override;

protected:
    int fd() const { return fd_; }
    int timeoutMs() const { return timeoutMs_; }

private:
    const int fd_;
    const bool readable_;
    const int timeoutMs_;
    const posixio::Sigpipe pipeSignals_;
    const Naming naming_;
};

}  // namespace tilloro::driver

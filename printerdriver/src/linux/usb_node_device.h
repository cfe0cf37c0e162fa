// A USB printer reached through the kernel printer driver's node
// (/dev/usb/lpN): the descriptor port with its bounded I/O, plus the unplug
// check. The kernel reports a vanished device with ENODEV; from then on
// every write and read fails at once (-1). The node is non-blocking, so
// usblp counts a transfer as written when it starts it (fd_port.h,
// Completion::Later): the close waits for the last one to end.
//
// One NodeDevice is shared by every handle onto the printer. The node takes
// a write in pieces, so two writes (or two reads) take turns here, as on a
// BulkDevice: a receipt goes out whole before the next one starts. A write
// and a read may still run at the same time. Every failure, of the open
// too, records its reason.
//
// The port status comes from the node's LPGETSTATUS ioctl, which the
// kernel driver answers with the printer class request GET_PORT_STATUS.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "fd_port.h"
#include "usb_device.h"

namespace tilloro::driver::usb {

class NodeDevice final : public FdPort, public UsbDevice {
public:
    // The node opened non-blocking and locked exclusively; null (with the
    // reason recorded) when it cannot be opened or someone else holds it.
    // Throws std::bad_alloc with the node closed (and so unlocked) again.
    static std::shared_ptr<NodeDevice> open(const char* path, int timeoutMs, const UsbLabel& label);

    // calls: the node's calls (posix_io.h); a test's script of usblp.
    NodeDevice(int fd, int timeoutMs, const UsbLabel& label,
               posixio::DeviceCalls& calls = posixio::systemCalls())
        : FdPort(fd, true, timeoutMs, {}, Completion::Later, calls), UsbDevice(label) {}

    int write(const char* data, int length) override;
    // Waits, within the timeout, for the printer to take the node's last
    // transfer (usblp kills it when the node is closed): -1, with the
    // count it did not take, when it does not.
    int finish() override;
    int read(char* buffer, int length) override;
    int readWithin(char* buffer, int length, int timeoutMs) override;
    int portStatus() override;

private:
    // Records the reason for a failed write or read (errno error); -1.
    int failed(int error, bool writing);

    std::mutex writeMutex_;
    std::mutex readMutex_;
};

// The reason for a USB device file that could not be opened (errno error):
// for EACCES, the file's group and the udev rule that grants access. what
// names the printer ("USB printer 1234:5678").
void recordOpenFailure(const std::string& what, const char* path, int error);

}  // namespace tilloro::driver::usb

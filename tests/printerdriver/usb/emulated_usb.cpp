/*
 * Emulates USB printers on top of umockdev, so that code which opens an lp node or talks usbfs
 * runs without hardware. EmulatedUsb describes a device to a testbed; LpNode and Usbfs then attach
 * an ioctl handler to a device node and answer the client's calls from queued replies, queued
 * bytes or a simulated printer. Tests set up and inspect this state from their own thread while
 * the handlers run on umockdev's worker thread, so both classes guard it with a mutex. EmulatedUsb
 * has to outlive the two node objects, because their destructors detach through its testbed.
 */
#include "emulated_usb.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <linux/lp.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace usbtest {

// umockdev emits a handler's signals on its worker thread, and may still be
// emitting one (for a client that connected a moment ago) while the object
// that connected it is being destroyed. Each signal therefore reaches its
// owner through a gate: the callback runs under the gate's lock, and the
// owner's destructor closes the gate before anything else. The gate lives
// as long as the signal connections that hold it.
struct Gate {
    // Held for the whole of a callback, so closing the gate waits until a running one has
    // returned.
    std::mutex mutex;
    // The LpNode or Usbfs that connected the signal, or null once the gate is closed.
    void* owner;
};

namespace {

// Callback is a template argument, so each handler function gets a plain C function of its own to
// connect, and the user data stays free for the gate. The return type follows the callback's,
// gboolean or void.
template <auto Callback>
auto throughGate(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer data)
    -> decltype(Callback(handler, client, data)) {
    Gate& gate = **static_cast<std::shared_ptr<Gate>*>(data);
    std::lock_guard<std::mutex> lock(gate.mutex);
    // The value-initialised result is FALSE for a gboolean handler and nothing for a void one.
    if (!gate.owner) return decltype(Callback(handler, client, data))();  // not handled
    return Callback(handler, client, gate.owner);
}

// Each connection owns a heap copy of the shared pointer, which GLib deletes with the closure. The
// gate thus outlives its owner for as long as a late signal could still look at it.
template <auto Callback>
void connectThroughGate(UMockdevIoctlBase* handler, const char* signal,
                        const std::shared_ptr<Gate>& gate) {
    g_signal_connect_data(
        handler, signal, G_CALLBACK(throughGate<Callback>), new std::shared_ptr<Gate>(gate),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Gate>*>(data); },
        GConnectFlags(0));
}

// Blocks while a callback is running; after it returns, no callback can reach the owner. Calling
// it from inside a callback would deadlock, as the mutex is not recursive.
void closeGate(Gate& gate) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.owner = nullptr;
}

const char kHostController[] = "/devices/pci0000:00/0000:00:14.0/usb1/";

// Results are cut at 63 characters. A format with a single conversion simply leaves b unused.
std::string format(const char* fmt, int a, int b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// Copies the client's T behind the ioctl argument pointer; the returned
// block is written back to the client when the call completes.
template <class T>
UMockdevIoctlData* resolveArg(UMockdevIoctlClient* client) {
    // The caller gets a reference and has to drop it with g_object_unref.
    return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(T), nullptr);
}

// The pointer leads into the block itself, so it must not be used after the block's reference is
// dropped.
template <class T>
T* as(UMockdevIoctlData* data) {
    return reinterpret_cast<T*>(data->data);
}

}  // namespace

// ---- EmulatedUsb ------------------------------------------------------------

EmulatedUsb::EmulatedUsb() : testbed_(umockdev_testbed_new()) {}

EmulatedUsb::~EmulatedUsb() { g_object_unref(testbed_); }

// Builds a umockdev device description: P is the sysfs path, N the device node, E a udev property,
// A a text attribute, H a hex-coded binary one, and an empty line ends a device. Returns the path
// under /sys, which is what remove() takes; throws if umockdev rejects the text.
std::string EmulatedUsb::add(const DeviceSpec& d) {
    const std::string path = kHostController + d.port;
    const std::string busnum = format("%03d", d.bus), devnum = format("%03d", d.address);
    std::string text;
    text += "P: " + path + "\n";
    text += "N: bus/usb/" + busnum + "/" + devnum + "\n";
    text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    text += "E: DEVNAME=/dev/bus/usb/" + busnum + "/" + devnum + "\n";
    text += "E: BUSNUM=" + busnum + "\nE: DEVNUM=" + devnum + "\n";
    // IDs are written as sysfs shows them, four lower-case hex digits without a prefix: 0x12AB
    // becomes "12ab".
    text += format("A: idVendor=%04x\n", d.vendorId) + format("A: idProduct=%04x\n", d.productId);
    text += format("A: busnum=%d\n", d.bus) + format("A: devnum=%d\n", d.address);
    text += "A: bConfigurationValue=1\nA: speed=12\n";
    // An empty string leaves the attribute out altogether, as for a device that has no such string
    // descriptor.
    if (!d.serial.empty()) text += "A: serial=" + d.serial + "\n";
    if (!d.manufacturer.empty()) text += "A: manufacturer=" + d.manufacturer + "\n";
    if (!d.product.empty()) text += "A: product=" + d.product + "\n";
    // Major 189 is usbfs, with 128 minors to a bus counted from zero: bus 1 address 5 gives minor
    // 4, bus 2 address 3 gives 130.
    text += format("A: dev=189:%d\n", (d.bus - 1) * 128 + d.address - 1);
    // The binary descriptors are built from all interfaces, including the alternate settings that
    // the loop below skips.
    text += "H: descriptors=" +
            hex(descriptors(d.vendorId, d.productId, {configuration(1, d.interfaces)})) + "\n\n";
    for (const InterfaceSpec& i : d.interfaces) {
        if (i.alternate != 0) continue;  // one sysfs device per interface
        // With port "1-2" and interface 0 this ends in "1-2/1-2:1.0"; the 1 before the dot is the
        // configuration number.
        const std::string interfacePath = path + "/" + d.port + format(":1.%d", i.number);
        text += "P: " + interfacePath + "\n";
        text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
        text += format("A: bInterfaceNumber=%02x\n", i.number);
        text += format("A: bInterfaceClass=%02x\n", i.interfaceClass);
        text += format("A: bInterfaceProtocol=%02x\n\n", i.protocol);
        // The printer class node hangs below its interface. If lpInterface matches no interface,
        // the device simply has no /dev/usb/lp node.
        if (i.number == d.lpInterface) {
            const std::string lp = format("lp%d", d.lpMinor);
            text += "P: " + interfacePath + "/usbmisc/" + lp + "\n";
            text += "N: usb/" + lp + "\n";
            text += "E: SUBSYSTEM=usbmisc\nE: DEVNAME=/dev/usb/" + lp + "\n";
            text += format("A: dev=180:%d\n\n", d.lpMinor);
        }
    }
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        // Copied first, because freeing the error frees its message too.
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("umockdev: " + message);
    }
    return "/sys" + path;
}

void EmulatedUsb::remove(const std::string& syspath) {
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
}

std::string EmulatedUsb::rootDir() const {
    // umockdev returns a string the caller owns, hence the copy and the g_free.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::string s = root;
    g_free(root);
    return s;
}

// ---- LpNode -----------------------------------------------------------------

LpNode::LpNode(EmulatedUsb& usb, const char* devnode)
    : usb_(usb),
      devnode_(devnode),
      gate_(new Gate{{}, this}),
      handler_(umockdev_ioctl_base_new()) {
    // The signals are connected before the handler is attached, so the first client already finds
    // them in place.
    connectThroughGate<onWrite>(handler_, "handle-write", gate_);
    connectThroughGate<onRead>(handler_, "handle-read", gate_);
    connectThroughGate<onIoctl>(handler_, "handle-ioctl", gate_);
    connectThroughGate<onConnected>(handler_, "client-connected", gate_);
    if (!umockdev_testbed_attach_ioctl(usb_.testbed(), devnode, handler_, nullptr)) {
        throw std::runtime_error("umockdev: cannot attach to " + devnode_);
    }
}

LpNode::~LpNode() {
    // From here on callbacks return without touching this object, so the worker thread may still
    // be emitting a signal while the lines below and the members' destructors run.
    closeGate(*gate_);
    umockdev_testbed_detach_ioctl(usb_.testbed(), devnode_.c_str(), nullptr);
    g_object_unref(handler_);
}

// Replaces whatever is left of an earlier script. Writes use up one reply each, in order; after
// the last one they get a default WriteReply.
void LpNode::scriptWrites(std::vector<WriteReply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
}

// A read never joins two queued strings. An empty one makes a single read return 0 bytes.
void LpNode::queueRead(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.push_back(std::move(bytes));
}

// Counts queued strings, not bytes; one that has been read in part still counts.
size_t LpNode::readsLeft() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_.size();
}

// A nonzero error takes precedence: the status query then fails with it and the status is not
// reported.
void LpNode::setPortStatus(int status, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    portStatus_ = status;
    portStatusError_ = error;
}

std::string LpNode::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// The worker thread may report a connection after the client's open has returned, so this waits up
// to five seconds for the count. It returns the actual number, which can be lower or higher than
// expected.
int LpNode::opens(int expected) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return opens_ >= expected; });
    return opens_;
}

// The printer is borrowed and must outlive its use here. It is called on the worker thread with
// mutex_ held, so it must not call back into this node.
void LpNode::plays(pushing::Printer& printer) {
    std::lock_guard<std::mutex> lock(mutex_);
    printer_ = &printer;
}

// Writes, reads and ioctls fail with ENODEV from now on; strings still queued are no longer
// served.
void LpNode::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
}

// A flock belongs to the open file description, so this fresh open conflicts with a lock held
// through another descriptor, even one in the same process.
bool LpNode::locked() const {
    const int fd = open(devnode_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + devnode_);
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);  // and with it the lock
    return !free;
}

gboolean LpNode::onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* node = static_cast<LpNode*>(self);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    WriteReply reply;
    {
        std::lock_guard<std::mutex> lock(node->mutex_);
        if (node->gone_) reply = failsWith(ENODEV);
        // An unplugged node does not use up a scripted reply.
        if (!node->gone_ && !node->replies_.empty()) {
            reply = node->replies_.front();
            node->replies_.pop_front();
        }
        if (!reply.error) {
            // A negative count, or one above what was written, takes everything. With accept 3 for
            // a 10-byte write, the first 3 bytes are recorded and the client sees a short write of
            // 3.
            const int n = reply.accept < 0 || reply.accept > arg->data_len ? arg->data_len : reply.accept;
            const std::string taken(reinterpret_cast<const char*>(arg->data), static_cast<size_t>(n));
            node->received_ += taken;
            reply.accept = n;
            if (node->printer_ != nullptr) {
                // The printer sees just the bytes that were accepted, so a short write reaches it
                // in pieces. Its answer becomes one queued read.
                std::string answer = node->printer_->received(taken);
                if (!answer.empty()) node->reads_.push_back(std::move(answer));
            }
        }
    }
    // received_ is already up to date here, so a test whose client has returned from write() finds
    // the bytes in received().
    if (reply.error) {
        umockdev_ioctl_client_complete(client, -1, reply.error);
    } else {
        umockdev_ioctl_client_complete(client, reply.accept, 0);
    }
    // TRUE tells umockdev the call was handled, which also holds for calls completed with an
    // error.
    return TRUE;
}

gboolean LpNode::onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* node = static_cast<LpNode*>(self);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(node->mutex_);
    if (node->gone_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    if (node->reads_.empty()) {
        // Nothing to read is EAGAIN, not a count of 0, which a client would take for end of file.
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return TRUE;
    }
    std::string& next = node->reads_.front();
    // Reading 4 bytes from a queued string of 10 returns 4 and leaves 6 at the front for the next
    // read.
    const size_t n = std::min(next.size(), static_cast<size_t>(arg->data_len));
    std::memcpy(arg->data, next.data(), n);
    next.erase(0, n);
    if (next.empty()) node->reads_.pop_front();
    umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
    return TRUE;
}

gboolean LpNode::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* node = static_cast<LpNode*>(self);
    std::lock_guard<std::mutex> lock(node->mutex_);
    // LPGETSTATUS is the one request known here; others get ENOTTY, unless the node is unplugged,
    // which is checked first.
    if (node->gone_ || umockdev_ioctl_client_get_request(client) != LPGETSTATUS) {
        umockdev_ioctl_client_complete(client, -1, node->gone_ ? ENODEV : ENOTTY);
        return TRUE;
    }
    if (node->portStatusError_) {
        umockdev_ioctl_client_complete(client, -1, node->portStatusError_);
        return TRUE;
    }
    UMockdevIoctlData* data = resolveArg<int>(client);  // the kernel writes an int
    *as<int>(data) = node->portStatus_;
    // Completion sends the block back to the client, so the status has to be stored before it and
    // the reference dropped after it.
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(data);
    return TRUE;
}

void LpNode::onConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self) {
    auto* node = static_cast<LpNode*>(self);
    std::lock_guard<std::mutex> lock(node->mutex_);
    // Changed under the lock that opens() waits with, so the wake-up cannot be missed.
    ++node->opens_;
    node->changed_.notify_all();
}

// ---- Usbfs ------------------------------------------------------------------

Usbfs::Usbfs(EmulatedUsb& usb, int bus, int address)
    : usb_(usb),
      devnode_(format("/dev/bus/usb/%03d/%03d", bus, address)),
      gate_(new Gate{{}, this}),
      handler_(umockdev_ioctl_base_new()) {
    // As with LpNode, the signal is connected before the node can be reached by a client.
    connectThroughGate<onIoctl>(handler_, "handle-ioctl", gate_);
    if (!umockdev_testbed_attach_ioctl(usb_.testbed(), devnode_.c_str(), handler_, nullptr)) {
        throw std::runtime_error("umockdev: cannot attach to " + devnode_);
    }
}

Usbfs::~Usbfs() {
    // Must come first, for the same reason as in LpNode's destructor.
    closeGate(*gate_);
    umockdev_testbed_detach_ioctl(usb_.testbed(), devnode_.c_str(), nullptr);
    g_object_unref(handler_);
}

// An empty name means no driver is bound, and the driver query then fails with ENODATA.
void Usbfs::setKernelDriver(std::string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    driver_ = std::move(name);
}

// Applies to all claims until it is set back to 0. Failed claims do not appear in the log.
void Usbfs::failClaimsWith(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    claimError_ = error;
}

// The low byte is what the client receives; a negative status makes the port status request stall.
void Usbfs::setPortStatus(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    portStatus_ = status;
}

// Holds control requests, claims, releases, driver detaches and attaches, cleared halts and
// altsetting changes in the order they came, for example "claim 0". Other transfers are not
// logged.
std::vector<std::string> Usbfs::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

// Replaces the rest of an earlier script; submitted IN requests do not use these replies up.
void Usbfs::scriptOut(std::vector<UrbReply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    outReplies_.assign(replies.begin(), replies.end());
}

// An IN request that is already pending does not complete here but when the client next reaps with
// no other request finished.
void Usbfs::queueIn(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    inQueue_.push_back(std::move(bytes));
}

std::string Usbfs::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// Borrowed, and called under mutex_ as in LpNode, so the printer must not call back into this
// object.
void Usbfs::plays(pushing::Printer& printer) {
    std::lock_guard<std::mutex> lock(mutex_);
    printer_ = &printer;
}

void Usbfs::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
}

// USBDEVFS_SUBMITURB: the request's buffer is copied in (and, for IN, back
// out when the call completes).
long Usbfs::submit(UMockdevIoctlClient* client, int& error) {
    // Runs with mutex_ held by onIoctl. On success the call is completed here; on failure the
    // references are dropped, error is set and onIoctl completes it.
    UMockdevIoctlData* data = resolveArg<usbdevfs_urb>(client);
    usbdevfs_urb* urb = as<usbdevfs_urb>(data);
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) return control(client, data, error);
    // Bit 7 of an endpoint address is the direction: 0x81 is IN, 0x02 is OUT.
    const bool in = urb->endpoint & 0x80;
    const int length = urb->buffer_length;
    UrbReply reply;
    if (!in && !outReplies_.empty()) {
        reply = outReplies_.front();
        outReplies_.pop_front();
    }
    // The submission itself fails and nothing is recorded. gone_ stays as it was, so this reply
    // affects a single request.
    if (reply.gone) {
        g_object_unref(data);
        error = ENODEV;
        return -1;
    }
    // Follows the buffer pointer inside the client's URB, so data->data below is a local copy of
    // the client's bytes.
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(length), nullptr);
    // Taken anew after the nested resolve, so nothing relies on the earlier pointer.
    urb = as<usbdevfs_urb>(data);
    int moved = 0;
    bool hang = reply.hang;
    if (in) {
        if (inQueue_.empty()) {
            // Without queued data an IN request stays pending until bytes arrive, it is discarded
            // or the device goes away.
            hang = true;
        } else {
            std::string& next = inQueue_.front();
            moved = std::min(length, static_cast<int>(next.size()));
            std::memcpy(buffer->data, next.data(), static_cast<size_t>(moved));
            next.erase(0, static_cast<size_t>(moved));
            if (next.empty()) inQueue_.pop_front();
        }
    } else {
        // With accept 4 and a 10-byte request, 4 bytes are recorded and reported as transferred; a
        // negative accept takes all 10.
        moved = reply.accept < 0 ? length : std::min(reply.accept, length);
        const std::string taken(reinterpret_cast<const char*>(buffer->data), static_cast<size_t>(moved));
        received_ += taken;
        if (printer_ != nullptr) {
            std::string answer = printer_->received(taken);
            if (!answer.empty()) inQueue_.push_back(std::move(answer));
        }
    }
    if (hang) {
        // The URB's address in the client identifies the request for discard() and reap(). The
        // count is kept so that a cancelled request can still report what got through.
        pending_.push_back(Pending{data->client_addr, moved, in});
    } else {
        // The outcome goes into the client's URB already at submission; reap() later just hands
        // back its address.
        urb->actual_length = moved;
        urb->status = reply.status;
        done_.push_back(data->client_addr);
    }
    // Submitting succeeds even if the request hangs or carries an error status; the client learns
    // that by reaping.
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(buffer);
    g_object_unref(data);
    return 0;
}

// A control request (libusb submits it as one URB: the 8-byte setup, then
// the data stage). Only GET_PORT_STATUS is answered; the rest stall. Takes
// over data.
long Usbfs::control(UMockdevIoctlClient* client, UMockdevIoctlData* data, int& error) {
    constexpr int kSetupSize = 8;
    const int length = as<usbdevfs_urb>(data)->buffer_length;
    // Without the full setup packet there is nothing to decode, so the submission is refused.
    if (length < kSetupSize) {
        g_object_unref(data);
        error = EINVAL;
        return -1;
    }
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(length), nullptr);
    usbdevfs_urb* urb = as<usbdevfs_urb>(data);
    const unsigned char* setup = buffer->data;
    const int requestType = setup[0], request = setup[1];
    // Setup fields are little-endian: the bytes 34 12 read as 0x1234.
    const int value = setup[2] | setup[3] << 8, index = setup[4] | setup[5] << 8;
    const int wanted = setup[6] | setup[7] << 8;
    char entry[64];
    std::snprintf(entry, sizeof entry, "control %02x %02x %04x %04x %04x", requestType, request,
                  value, index, wanted);
    // Requests that stall below are logged too. A one-byte port status query on interface 0 reads
    // "control a1 01 0000 0000 0001".
    log_.push_back(entry);
    // 0xA1 is a class request to an interface, device to host. The client must ask for at least
    // one byte, and the buffer must have room for it behind the setup, so length is 9 or more.
    const bool portStatus = requestType == 0xA1 && request == 1 && wanted >= 1 &&
                            length > kSetupSize && portStatus_ >= 0;
    if (portStatus) {
        buffer->data[kSetupSize] = static_cast<unsigned char>(portStatus_);
        // Counts the data stage alone, without the 8 setup bytes.
        urb->actual_length = 1;
        urb->status = 0;
    } else {
        urb->actual_length = 0;
        // This is how usbfs reports a stalled endpoint; the submission itself still succeeds.
        urb->status = -EPIPE;
    }
    done_.push_back(data->client_addr);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(buffer);
    g_object_unref(data);
    return 0;
}

// USBDEVFS_DISCARDURB: a pending request is cancelled (libusb's timeout).
long Usbfs::discard(UMockdevIoctlClient* client, int& error) {
    UMockdevIoctlData* data = resolveArg<usbdevfs_urb>(client);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->address != data->client_addr) continue;
        // A cancelled request still has to be reaped, so it moves to done_ with the status the
        // kernel gives an unlinked URB and the bytes moved before it hung.
        as<usbdevfs_urb>(data)->status = -ENOENT;
        as<usbdevfs_urb>(data)->actual_length = it->transferred;
        done_.push_back(it->address);
        pending_.erase(it);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(data);
        return 0;
    }
    g_object_unref(data);
    // The request is not pending: it has finished already or was never submitted. A finished one
    // stays in done_ for reaping.
    error = EINVAL;
    return -1;
}

// USBDEVFS_REAPURB(NDELAY): hands back the address of a finished request.
// A request left pending finishes here once there are bytes for it (an IN
// request: an answer, a pushed frame), as the device's data completes it,
// or once the device is gone (every one, with -ESHUTDOWN, as the kernel
// kills them); with none left, a device that is gone fails with ENODEV.
long Usbfs::reap(UMockdevIoctlClient* client, int& error) {
    UMockdevIoctlData* data = resolveArg<void*>(client);
    // Pending requests are looked at when nothing else is finished, so one reap finishes at most
    // one of them.
    if (done_.empty()) finishPending(data);
    if (done_.empty()) {
        g_object_unref(data);
        error = gone_ ? ENODEV : EAGAIN;
        return -1;
    }
    *as<void*>(data) = reinterpret_cast<void*>(done_.front());
    // Requests are handed back in the order they finished, which may differ from the order of
    // submission.
    done_.pop_front();
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(data);
    return 0;
}

// Finishes the first pending request that can finish and makes it ready to
// reap; data is the reap's argument, through which the request is reached
// in the client.
void Usbfs::finishPending(UMockdevIoctlData* data) {
    // On a live device just IN requests qualify; a hung OUT request waits for a discard or for
    // unplugging.
    const auto pending = std::find_if(pending_.begin(), pending_.end(),
                                      [&](const Pending& p) { return gone_ || (p.in && !inQueue_.empty()); });
    if (pending == pending_.end()) return;
    *as<void*>(data) = reinterpret_cast<void*>(pending->address);
    // With the request's address stored in the reap's argument, that block holds a pointer to
    // follow, and the URB can be resolved through it. As done_ was empty, reap() then stores this
    // same address as its result.
    UMockdevIoctlData* request = umockdev_ioctl_data_resolve(data, 0, sizeof(usbdevfs_urb), nullptr);
    usbdevfs_urb* urb = as<usbdevfs_urb>(request);
    int moved = 0;
    if (!gone_) {
        // With a 64-byte buffer and nothing transferred yet, a queued string of 100 bytes fills 64
        // and leaves 36 queued; one of 10 is used up and the request finishes short.
        const int room = urb->buffer_length - pending->transferred;
        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
            request, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
        urb = as<usbdevfs_urb>(request);
        std::string& next = inQueue_.front();
        moved = std::max(0, std::min(room, static_cast<int>(next.size())));
        std::memcpy(buffer->data + pending->transferred, next.data(), static_cast<size_t>(moved));
        next.erase(0, static_cast<size_t>(moved));
        if (next.empty()) inQueue_.pop_front();
        g_object_unref(buffer);
    }
    urb->actual_length = pending->transferred + moved;
    // Once the device is gone no data is copied, and the length stays at what was transferred
    // before.
    urb->status = gone_ ? -ESHUTDOWN : 0;
    // The address is saved before the erase, which invalidates the iterator.
    done_.push_back(pending->address);
    pending_.erase(pending);
    g_object_unref(request);
}

// Serves one usbfs call under the lock and completes it exactly once: URB requests in their
// helpers or, if those fail, right after them; the others at the common end, which also releases
// the argument.
gboolean Usbfs::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* fs = static_cast<Usbfs*>(self);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    std::lock_guard<std::mutex> lock(fs->mutex_);
    // Only reaping goes on once the device is gone, as in the kernel.
    const bool reaping = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    if (fs->gone_ && !reaping) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    long result = 0;
    int error = 0;
    if (request == USBDEVFS_SUBMITURB || request == USBDEVFS_DISCARDURB ||
        request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        // These complete the call themselves when they succeed.
        result = request == USBDEVFS_SUBMITURB    ? fs->submit(client, error)
                 : request == USBDEVFS_DISCARDURB ? fs->discard(client, error)
                                                  : fs->reap(client, error);
        // The failing helper has dropped its references and left the call open, so it is completed
        // here.
        if (result < 0) umockdev_ioctl_client_complete(client, result, error);
        return TRUE;
    }
    UMockdevIoctlData* data = nullptr;
    if (request == USBDEVFS_GETDRIVER) {
        data = resolveArg<usbdevfs_getdriver>(client);
        if (fs->driver_.empty()) {
            result = -1;
            error = ENODATA;
        } else {
            // The field holds USBDEVFS_MAXDRIVERNAME characters and the terminator; a longer name
            // is cut.
            std::snprintf(as<usbdevfs_getdriver>(data)->driver, USBDEVFS_MAXDRIVERNAME + 1, "%s",
                          fs->driver_.c_str());
        }
    } else if (request == USBDEVFS_IOCTL) {
        // This request wraps another one, giving its code and the interface it is meant for.
        data = resolveArg<usbdevfs_ioctl>(client);
        const usbdevfs_ioctl* command = as<usbdevfs_ioctl>(data);
        if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            fs->log_.push_back(format("detach %d", command->ifno));
            // Remembered so that a later connect can bind the same driver again.
            fs->detached_ = fs->driver_;
            fs->driver_.clear();
        } else if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
            fs->log_.push_back(format("attach %d", command->ifno));
            fs->driver_ = fs->detached_;
            result = fs->driver_.empty() ? 0 : 1;  // whether a driver was bound again
        } else {
            result = -1;
            error = ENOTTY;
        }
    } else if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE) {
        data = resolveArg<unsigned int>(client);
        const bool claim = request == USBDEVFS_CLAIMINTERFACE;
        if (claim && fs->claimError_) {
            result = -1;
            error = fs->claimError_;
        } else {
            fs->log_.push_back(format(claim ? "claim %d" : "release %d",
                                      static_cast<int>(*as<unsigned int>(data))));
        }
    } else if (request == USBDEVFS_CLEAR_HALT) {
        data = resolveArg<unsigned int>(client);
        // The endpoint is logged in decimal: 0x81 appears as "clear-halt 129".
        fs->log_.push_back(format("clear-halt %d", static_cast<int>(*as<unsigned int>(data))));
    } else if (request == USBDEVFS_SETINTERFACE) {
        data = resolveArg<usbdevfs_setinterface>(client);
        const usbdevfs_setinterface* s = as<usbdevfs_setinterface>(data);
        // The interface comes first: "altsetting 0 1" selects setting 1 on interface 0.
        fs->log_.push_back(format("altsetting %d %d", static_cast<int>(s->interface),
                                  static_cast<int>(s->altsetting)));
    } else {
        result = -1;  // e.g. the capability query: an old kernel
        error = ENOTTY;
    }
    umockdev_ioctl_client_complete(client, result, error);
    // Dropped after completion, which still needs the block. It is null for requests whose
    // argument was not read.
    if (data) g_object_unref(data);
    return TRUE;
}

}  // namespace usbtest

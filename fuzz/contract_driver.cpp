// A printer driver library that checks how TilloroEx calls it (see
// contract_driver.h). The fuzzer calls from one thread, but a network probe
// opens from many at once: every entry holds one lock for its whole call.
#define TILLORO_DRIVER_DECLARE_ENTRIES
#include "TilloroDriver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contract_driver.h"

namespace {

// Numbered as TILLORO_DRIVER_TRANSPORT_... (TilloroDriverOptional.h).
enum class Transport { Network = 1, Usb, Parallel, Serial };

// Never returns: it prints the rule to stderr and aborts. Code after a failed require() therefore
// never runs, and callers need no error path of their own.
[[noreturn]] void violation(const char* rule) {
    std::fprintf(stderr, "driver contract broken: %s\n", rule);
    std::abort();
}

void require(bool holds, const char* rule) {
    if (!holds) violation(rule);
}

// Guards all the state below. It isn't recursive, so the helpers here rely on the entry that
// called them holding it. An entry must not call another entry, and the oracle, which runs under
// the lock, must not call any Contract function.
std::mutex entryLock;
using Held = std::lock_guard<std::mutex>;

ContractOracle oracle = nullptr;
// Without an oracle every choice is 0: opens succeed and transfers return 0.
unsigned choose() { return oracle != nullptr ? oracle() : 0; }

bool serviceStarted = false;
int nextHandle = 0;
std::map<int, Transport> openHandles;

// USB: the open whose twin must come next, and the handle pairs in use.
struct UsbOpen {
    bool byId = false;
    int vendorId = 0;
    int productId = 0;
    int result = -1;
};
// Set by the first USB open, even a failed one, and cleared by the second. While it is set, any
// other driver entry breaks the contract.
std::optional<UsbOpen> firstOfPair;
std::map<int, int> firstOf;  // second (I/O) handle -> first handle, or -1

// Failed opens are recorded too, so the size is the number of attempts.
std::vector<int> openResults;
bool transferCalled = false;
int lastTransfer = 0;

void noPendingUsbOpen() { require(!firstOfPair, "a USB open is followed by its twin"); }

// A new handle, or a failure value, as the oracle decides.
int openResult(Transport transport) {
    // 0 to 4 succeed and 5 to 7 pick a failure: a choice of 13 gives 5, hence failures[0], which
    // is -1. An exhausted input (0) opens successfully.
    const unsigned choice = choose() % 8;
    int result;
    if (choice < 5) {
        // Numbers start at 0, so 0 is a valid handle. They are not reused after a close, so a
        // stale handle can't pass for a newer one.
        result = nextHandle++;
        openHandles[result] = transport;
    } else {
        // The last value is the smallest int, written as a subtraction because 2147483648 doesn't
        // fit an int literal.
        static const int failures[] = {-1, -2, -2147483647 - 1};
        result = failures[choice - 5];
    }
    openResults.push_back(result);
    return result;
}

void requireOpen(int handle, Transport transport) {
    auto found = openHandles.find(handle);
    // Must come first: the next line reads through found, which is valid only if the handle
    // exists.
    require(found != openHandles.end(), "a handle is used only while it is open");
    require(found->second == transport, "a handle is used only with its own transport");
}

void readText(const char* text) {
    if (text != nullptr) (void)std::strlen(text);  // out of bounds if unterminated
}

int writeEntry(Transport transport, int handle, const char* bytes, int count) {
    noPendingUsbOpen();
    requireOpen(handle, transport);
    if (bytes != nullptr && count > 0) {
        // Reads each byte so that a memory checker notices a buffer shorter than count; volatile
        // keeps the compiler from dropping the loop.
        volatile unsigned sum = 0;
        for (int i = 0; i < count; ++i) sum = sum + static_cast<unsigned char>(bytes[i]);
    }
    transferCalled = true;
    // Not limited to count: the result may be negative or larger than the request (4294967295
    // becomes -1), which tests that callers pass it on unchanged.
    lastTransfer = static_cast<int>(choose());
    return lastTransfer;
}

int readEntry(Transport transport, int handle, char* buffer, int size) {
    noPendingUsbOpen();
    requireOpen(handle, transport);
    // Fills the whole size whatever count is returned below, so a buffer smaller than promised is
    // overrun here.
    if (buffer != nullptr && size > 0) std::memset(buffer, 'r', static_cast<size_t>(size));
    transferCalled = true;
    lastTransfer = static_cast<int>(choose());
    return lastTransfer;
}

void closeEntry(Transport transport, int handle) {
    noPendingUsbOpen();
    requireOpen(handle, transport);
    // Forgetting the handle is what makes a second close, or a later use, fail in requireOpen.
    openHandles.erase(handle);
}

// Called once for each half of a pair; firstOfPair tells which half this is. Each half gets its
// own oracle choice, so either one can fail alone.
int usbOpen(bool byId, int vendorId, int productId) {
    if (!firstOfPair) {
        UsbOpen first{byId, vendorId, productId, openResult(Transport::Usb)};
        firstOfPair = first;
        return first.result;
    }
    // Copied because the reset on the next line destroys the stored value.
    const UsbOpen first = *firstOfPair;
    firstOfPair.reset();
    require(first.byId == byId && first.vendorId == vendorId && first.productId == productId,
            "a USB printer is opened twice with equal arguments");
    const int second = openResult(Transport::Usb);
    // The first result may be a failure value here. A failed second open adds no entry, so that
    // pair has no handle for reads or writes.
    if (second >= 0) firstOf[second] = first.result;
    return second;
}

void requireIoHandle(int handle) {
    require(firstOf.count(handle) == 1, "USB reads and writes use the second handle of a pair");
}

}  // namespace

extern "C" {

void ContractSetOracle(ContractOracle newOracle) {
    const Held held(entryLock);
    oracle = newOracle;
}

// Clears only the per-operation record; open handles, the service state and a pending USB open
// carry over.
void ContractBeginOperation(void) {
    const Held held(entryLock);
    openResults.clear();
    transferCalled = false;
    lastTransfer = 0;
}

int ContractOpenResults(int* results, int max) {
    const Held held(entryLock);
    const int n = static_cast<int>(openResults.size());
    // Copies at most max results but returns the full number: three opens with max 2 fill two
    // elements and return 3.
    for (int i = 0; i < n && i < max; ++i) results[i] = openResults[static_cast<size_t>(i)];
    return n;
}

// The flag is needed because a result of 0 can mean either no transfer or a transfer that returned
// 0.
int ContractLastTransfer(int* called) {
    const Held held(entryLock);
    *called = transferCalled ? 1 : 0;
    return lastTransfer;
}

// Counts driver handles, not streams: a USB pair with both halves open counts as 2.
int ContractOpenHandles(void) {
    const Held held(entryLock);
    return static_cast<int>(openHandles.size());
}
int ContractOpenHandlesOf(int transport) {
    const Held held(entryLock);
    int n = 0;
    for (const auto& open : openHandles) n += static_cast<int>(open.second) == transport ? 1 : 0;
    return n;
}

int ContractServiceStarted(void) {
    const Held held(entryLock);
    return serviceStarted ? 1 : 0;
}

int TILLORO_DRIVER_CALL InitNetSev(void) {
    const Held held(entryLock);
    noPendingUsbOpen();
    require(!serviceStarted, "InitNetSev is not called twice without CloseNetServ");
    // The service counts as started whatever the oracle returns below, so CloseNetServ is accepted
    // even after a negative result.
    serviceStarted = true;
    return static_cast<int>(choose());
}

void TILLORO_DRIVER_CALL CloseNetServ(void) {
    const Held held(entryLock);
    noPendingUsbOpen();
    require(serviceStarted, "CloseNetServ follows InitNetSev");
    for (const auto& open : openHandles)
        require(open.second != Transport::Network, "the service outlives its connections");
    serviceStarted = false;
}

// Port 0 and a null ip are accepted, and the unnamed last argument is not checked.
int TILLORO_DRIVER_CALL ConnectNetPortByIp(const char* ip, unsigned int port, int) {
    const Held held(entryLock);
    noPendingUsbOpen();
    require(serviceStarted, "connections are made while the network service runs");
    require(port <= 65535, "the TCP port is 0..65535");
    readText(ip);
    return openResult(Transport::Network);
}

int TILLORO_DRIVER_CALL WriteToNetPort(int handle, const char* bytes, int count) {
    const Held held(entryLock);
    require(serviceStarted, "network writes happen while the service runs");
    return writeEntry(Transport::Network, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadFromNetPort(int handle, char* buffer, int size) {
    const Held held(entryLock);
    require(serviceStarted, "network reads happen while the service runs");
    return readEntry(Transport::Network, handle, buffer, size);
}

void TILLORO_DRIVER_CALL CloseNetPor(int handle) {
    const Held held(entryLock);
    require(serviceStarted, "network closes happen while the service runs");
    closeEntry(Transport::Network, handle);
}

int TILLORO_DRIVER_CALL OpenUsbByVidPid(int vendorId, int productId) {
    const Held held(entryLock);
    return usbOpen(true, vendorId, productId);
}

// Passing false keeps this distinct from OpenUsbByVidPid(0, 0), so one of each doesn't make a
// pair.
int TILLORO_DRIVER_CALL OpenUsb(void) {
    const Held held(entryLock);
    return usbOpen(false, 0, 0);
}

int TILLORO_DRIVER_CALL WriteUsb(int handle, const char* bytes, int count) {
    const Held held(entryLock);
    noPendingUsbOpen();
    requireIoHandle(handle);
    // Stricter than writeEntry, which lets the other transports pass null or an empty count.
    require(bytes != nullptr && count > 0, "USB writes carry data");
    return writeEntry(Transport::Usb, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadUsb(int handle, char* buffer, int size) {
    const Held held(entryLock);
    noPendingUsbOpen();
    requireIoHandle(handle);
    require(buffer != nullptr && size > 0, "USB reads have room");
    return readEntry(Transport::Usb, handle, buffer, size);
}

// For a pair 4 and 5, CloseUsb(4) must come before CloseUsb(5). A first handle is no key in
// firstOf, so it goes straight to closeEntry. If the first open failed, its negative result is
// never in openHandles and the second may close at once.
void TILLORO_DRIVER_CALL CloseUsb(int handle) {
    const Held held(entryLock);
    noPendingUsbOpen();
    auto second = firstOf.find(handle);
    if (second != firstOf.end()) {
        require(openHandles.count(second->second) == 0,
                "the first handle of a USB pair is closed before the second");
        firstOf.erase(second);
    }
    closeEntry(Transport::Usb, handle);
}

// Handles from the wide and narrow opens are both Parallel, so the same read, write and close
// entries serve them.
int TILLORO_DRIVER_CALL OpenLptW(const wchar_t* port) {
    const Held held(entryLock);
    noPendingUsbOpen();
    if (port != nullptr) (void)std::wcslen(port);
    return openResult(Transport::Parallel);
}

int TILLORO_DRIVER_CALL OpenLptA(const char* port) {
    const Held held(entryLock);
    noPendingUsbOpen();
    readText(port);
    return openResult(Transport::Parallel);
}

int TILLORO_DRIVER_CALL WriteLpt(int handle, const char* bytes, int count) {
    const Held held(entryLock);
    return writeEntry(Transport::Parallel, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadLpt(int handle, char* buffer, int size) {
    const Held held(entryLock);
    return readEntry(Transport::Parallel, handle, buffer, size);
}

void TILLORO_DRIVER_CALL CloseLpt(int handle) {
    const Held held(entryLock);
    closeEntry(Transport::Parallel, handle);
}

// The second argument is ignored, and a null port name is accepted.
int TILLORO_DRIVER_CALL OpenComA(const char* port, int) {
    const Held held(entryLock);
    noPendingUsbOpen();
    readText(port);
    return openResult(Transport::Serial);
}

int TILLORO_DRIVER_CALL ReadCom(int handle, char* buffer, int size) {
    const Held held(entryLock);
    return readEntry(Transport::Serial, handle, buffer, size);
}

// A null or empty write still counts as a transfer and takes an oracle choice.
int TILLORO_DRIVER_CALL WriteCom(int handle, const char* bytes, int count) {
    const Held held(entryLock);
    return writeEntry(Transport::Serial, handle, bytes, count);
}

void TILLORO_DRIVER_CALL CloseCom(int handle) {
    const Held held(entryLock);
    closeEntry(Transport::Serial, handle);
}

}  // extern "C"

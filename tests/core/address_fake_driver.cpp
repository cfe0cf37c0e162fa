// The address fake (address_fake_driver.h), loaded by the tests through the
// real dynamic loader.
#define TILLORO_DRIVER_DECLARE_ENTRIES
#include "TilloroDriverOptional.h"
#include "address_fake_driver.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace {

// Guards the log, failures, open handles and next handle. The reason variables are per thread and
// need no lock. The mutex is not recursive, so no function may call record or release while
// holding it.
std::mutex mutex;
std::vector<std::string> log;
// Holds at most one pending failure per entry: a second fail() before the call replaces the first,
// and the call that meets it uses it up.
std::map<std::string, std::pair<int, std::string>> failures;  // entry: code, reason
std::set<int> open;
int nextHandle = 7;
thread_local int reasonCode = 0;
thread_local std::string reasonText;

// Records the call; true when it is to fail (its reason then set), else
// the thread's reason is cleared.
bool record(const std::string& entry, const std::string& args) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(entry + "(" + args + ")");
    auto found = failures.find(entry);
    if (found == failures.end()) {
        reasonCode = 0;
        reasonText.clear();
        return false;
    }
    // Code and reason are copied before the erase, which invalidates found.
    reasonCode = found->second.first;
    reasonText = found->second.second;
    failures.erase(found);
    return true;
}

// Null is logged without quotes, so it can be told from an empty string, logged as two quotes.
std::string quoted(const char* text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

// Closes handle; false when it was not open.
bool release(int handle) {
    std::lock_guard<std::mutex> lock(mutex);
    return open.erase(handle) == 1;
}

}  // namespace

namespace addressfake {

// The calling thread's reason is not touched here; the next recorded call on that thread sets or
// clears it.
void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
    failures.clear();
    open.clear();
    nextHandle = 7;
}

std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

void fail(const std::string& entry, int code, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex);
    failures[entry] = {code, reason};
}

}  // namespace addressfake

extern "C" {

TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL OpenAddress(const char* address, int timeout) {
    // record has released the mutex by the time it returns, so it can be locked again below. A
    // failing open uses up no handle: after one failure following a reset, the next success still
    // gives 7.
    if (record("OpenAddress", quoted(address) + "," + std::to_string(timeout))) return -1;
    std::lock_guard<std::mutex> lock(mutex);
    open.insert(nextHandle);
    return nextHandle++;
}

TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL WriteStream(int handle, const char*, int count) {
    if (record("WriteStream", std::to_string(handle) + "," + std::to_string(count))) return -1;
    return count;
}

TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL ReadStream(int handle, char*, int size, int timeout) {
    const bool failing = record("ReadStream", std::to_string(handle) + "," + std::to_string(size) +
                                                  "," + std::to_string(timeout));
    return failing ? -1 : 0;
}

TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL CloseStream(int handle) {
    const bool failing = record("CloseStream", std::to_string(handle));
    // Released in its own statement, because the || below would skip it on a scripted failure.
    // Closing a handle that is not open, such as one closed twice, also gives -1, but with the
    // reason left clear.
    const bool wasOpen = release(handle);  // closed either way
    return failing || !wasOpen ? -1 : 0;
}

TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL AbandonQueue(int handle) {
    const bool failing = record("AbandonQueue", std::to_string(handle));
    const bool wasOpen = release(handle);
    return failing || !wasOpen ? -1 : 0;
}

TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL DescribeAddress(const char* address, char* buffer,
                                                              int size) {
    if (!address) return -1;
    const std::string text = address;
    const std::string name = text.compare(0, 6, "tcp://") == 0
                                 ? "network printer " + text.substr(6)
                                 : "printer " + text;
    // Strictly less, to leave room for the terminator. "queue:Receipts" becomes "printer
    // queue:Receipts", 22 characters, so it needs a size of 23; with less the buffer stays
    // untouched and the returned 22 tells the caller the length.
    if (static_cast<int>(name.size()) < size) std::memcpy(buffer, name.c_str(), name.size() + 1);
    return static_cast<int>(name.size());
}

TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL GetLastErrorInfo(char* message, int size) {
    // strncpy adds no terminator when the text fills the space, so the last byte is set by hand:
    // "refused" with size 4 arrives as "ref". With size 0 only the code is given.
    if (size > 0) {
        std::strncpy(message, reasonText.c_str(), static_cast<size_t>(size) - 1);
        message[size - 1] = '\0';
    }
    return reasonCode;
}

}  // extern "C"

// A recording fake of the printer driver library, loaded by tests through
// the real dynamic loader. With FAKE_DRIVER_PARTIAL it exports only some of
// the entries (see below), to test a library that lacks names; with
// FAKE_DRIVER_STREAMS it also has the five streams-by-address entries.
//
// The entries are declared, exported, from the lists of the driver
// interface (TILLORO_DRIVER_ENTRIES, TILLORO_DRIVER_OPTIONAL_ENTRIES), so a
// definition here that differs from its entry fails to compile. Each is
// defined below as a call of the helper for what it does (openCall,
// writeCall, readCall, closeCall, or record for anything else), recorded
// under its own name (__func__). A new entry: its line in the list, then
// its definition here, and a word in fake_driver.h if it answers other
// than the helper's default.
#define TILLORO_DRIVER_DECLARE_ENTRIES
#include "TilloroDriverOptional.h"
#include "TilloroApi.h"
#include "fake_driver.h"
#include "printer_description.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>
#include <type_traits>

namespace {

std::mutex mutex;
std::vector<std::string> log;
std::map<std::string, std::deque<int>> scripted;
std::string readData;
int nextHandle = 100;
int reasonCode = 0;
std::string reasonMessage;
int lastClosedTransport = 0;  // of the last close entry called, for "CloseResult"
int lastClosedHandle = -1;
int lastCloseOutcome = 0;  // of "CloseStream", for "CloseResult"; 0 after the other closes
std::map<int, int> openStreams;  // handle -> transport number, of "OpenAddress"

// Quotes text as the log shows it: printable ASCII as it is, everything else
// (and " and \) as \xHH for bytes, \uHHHH for wide characters.
template <class Char>
std::string quoteChars(const Char* text, size_t length) {
    constexpr bool wide = sizeof(Char) > 1;
    std::string out = wide ? "L\"" : "\"";
    for (size_t i = 0; i < length; ++i) {
        // Going through the unsigned type of the same width keeps bytes above 0x7F small. Where
        // char is signed, 0xC3 is -61 and would widen to a huge number; this way it prints as
        // \xC3.
        const auto c = static_cast<unsigned long>(static_cast<std::make_unsigned_t<Char>>(text[i]));
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Room for the two-character prefix, up to 16 hex digits of a 64-bit unsigned long and
            // the terminator, 19 in total.
            char hex[24];
            std::snprintf(hex, sizeof hex, wide ? "\\u%04lX" : "\\x%02lX", c);
            out += hex;
        }
    }
    return out + "\"";
}

// A null pointer is logged as null without quotes, so it cannot be confused with a string that
// reads "null".
std::string quoteText(const char* text) { return text ? quoteChars(text, std::strlen(text)) : "null"; }

std::string quoteData(const char* data, int length) {
    // A negative length must not reach the cast, where it would become enormous. It is shown as
    // empty data instead, and writeCall logs the count itself beside it.
    if (!data) return "null";
    return quoteChars(data, length > 0 ? static_cast<size_t>(length) : 0);
}

// Its caller, "OpenLptW", is left out of the partial build, where the function would otherwise
// draw an unused warning.
[[maybe_unused]] std::string quoteWide(const wchar_t* text) {
    return text ? quoteChars(text, std::wcslen(text)) : "null";
}

// Records the call and returns the scripted result, or fallback.
int record(const std::string& entry, const std::string& args, int fallback) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(entry + "(" + args + ")");
    // The call is logged before the script is consulted, so refused calls appear in the log too.
    // Looking up an entry nobody scripted creates an empty queue, which is harmless and leads to
    // the fallback.
    auto& queue = scripted[entry];
    if (queue.empty()) return fallback;
    const int result = queue.front();
    queue.pop_front();
    return result;
}

int newHandle() {
    std::lock_guard<std::mutex> lock(mutex);
    return nextHandle++;
}

int openCall(const std::string& entry, const std::string& args) {
    // -1000 marks an open that was not scripted, so a test cannot script that value as an open's
    // result. A scripted result uses up no handle: after script("OpenUsb", -1) the first open
    // returns -1 and the next returns 100.
    const int result = record(entry, args, -1000);
    return result == -1000 ? newHandle() : result;
}

std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    // The comma depends on whether anything has been added yet, so the first part must not be
    // empty. The callers start with a number or with quoted text, and even an empty name is two
    // quote characters.
    for (const auto& part : parts) out += (out.empty() ? "" : ",") + part;
    return out;
}

int writeCall(const char* entry, int handle, const char* bytes, int count) {
    // The fallback is the count itself: unless scripted, a write reports that it took everything,
    // including a zero or negative count.
    return record(entry, join({std::to_string(handle), quoteData(bytes, count), std::to_string(count)}),
                  count);
}

int readCall(const char* entry, int handle, char* buffer, int size) {
    const int result = record(entry, join({std::to_string(handle), buffer ? "buffer" : "null",
                                           std::to_string(size)}),
                              size);
    // Copies no more than the caller's size, even if a larger result was scripted, though that
    // result is still returned. With size 4, read data "ab" and no script, the buffer gets "abrr"
    // and the call returns 4. A result of zero or less leaves the buffer untouched.
    if (buffer && size > 0 && result > 0) {
        std::lock_guard<std::mutex> lock(mutex);
        const int n = result < size ? result : size;
        for (int i = 0; i < n; ++i) {
            buffer[i] = i < static_cast<int>(readData.size()) ? readData[static_cast<size_t>(i)] : 'r';
        }
    }
    return result;
}

void closeCall(const char* entry, int handle, int transport) {
    record(entry, std::to_string(handle), 0);
    std::lock_guard<std::mutex> lock(mutex);
    lastClosedTransport = transport;
    lastClosedHandle = handle;
    lastCloseOutcome = 0;
}

// A failure the fake finds itself, as a driver records its reason.
[[maybe_unused]] int failWith(int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    reasonCode = code;
    reasonMessage = message;
    return -1;
}

// The transport of a stream "OpenAddress" opened and not yet closed; 0
// when there is none.
[[maybe_unused]] int streamTransport(int handle) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = openStreams.find(handle);
    return found == openStreams.end() ? 0 : found->second;
}

[[maybe_unused]] int unknownStream(int handle) {
    return failWith(TL_ERROR_BAD_ARGUMENT, "no open stream handle " + std::to_string(handle));
}

}  // namespace

namespace fakedriver {

std::string quote(const char* text) { return quoteText(text); }

void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
    scripted.clear();
    readData.clear();
    nextHandle = 100;
    reasonCode = 0;
    reasonMessage.clear();
    lastClosedTransport = 0;
    lastClosedHandle = -1;
    lastCloseOutcome = 0;
    openStreams.clear();
}

// Unlike a scripted result, the reason stays in force until it is set again or reset, however
// often it is read.
void setReason(int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    reasonCode = code;
    reasonMessage = message;
}

std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex);
    // The copy is made under the lock, so the caller's list does not change as further calls are
    // recorded.
    return log;
}

void script(const std::string& entry, int result) {
    std::lock_guard<std::mutex> lock(mutex);
    // Adds to the end, so repeated calls for one entry script its successive results.
    scripted[entry].push_back(result);
}

void setReadData(const std::string& data) {
    std::lock_guard<std::mutex> lock(mutex);
    readData = data;
}

}  // namespace fakedriver

// The partial build exports the network entries without "InitNetSev",
// "ReadFromNetPort" and "CloseNetServ", "OpenUsb" without "OpenUsbByVidPid"
// and "CloseUsb", "OpenLptA" only, and no serial entries at all.
#ifdef FAKE_DRIVER_PARTIAL
#define FAKE_ENTRY_FULL_ONLY 0
#else
// Besides the entries named above, this value governs the error reason, the port status and the
// print-queue entries at the end, so a partial library has none of those either.
#define FAKE_ENTRY_FULL_ONLY 1
#endif

extern "C" {

#if FAKE_ENTRY_FULL_ONLY
int TILLORO_DRIVER_CALL InitNetSev(void) { return record(__func__, "", 0); }
#endif

int TILLORO_DRIVER_CALL ConnectNetPortByIp(const char* ip, unsigned int port, int timeout) {
    return openCall(__func__, join({quoteText(ip), std::to_string(port), std::to_string(timeout)}));
}

int TILLORO_DRIVER_CALL WriteToNetPort(int handle, const char* bytes, int count) {
    return writeCall(__func__, handle, bytes, count);
}

#if FAKE_ENTRY_FULL_ONLY
int TILLORO_DRIVER_CALL ReadFromNetPort(int handle, char* buffer, int size) {
    return readCall(__func__, handle, buffer, size);
}
#endif

void TILLORO_DRIVER_CALL CloseNetPor(int handle) { closeCall(__func__, handle, 1); }

#if FAKE_ENTRY_FULL_ONLY
void TILLORO_DRIVER_CALL CloseNetServ(void) { record(__func__, "", 0); }

int TILLORO_DRIVER_CALL OpenUsbByVidPid(int vendorId, int productId) {
    return openCall(__func__, join({std::to_string(vendorId), std::to_string(productId)}));
}
#endif

int TILLORO_DRIVER_CALL OpenUsb(void) { return openCall(__func__, ""); }

int TILLORO_DRIVER_CALL WriteUsb(int handle, const char* bytes, int count) {
    return writeCall(__func__, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadUsb(int handle, char* buffer, int size) {
    return readCall(__func__, handle, buffer, size);
}

#if FAKE_ENTRY_FULL_ONLY
void TILLORO_DRIVER_CALL CloseUsb(int handle) { closeCall(__func__, handle, 2); }

int TILLORO_DRIVER_CALL OpenLptW(const wchar_t* port) { return openCall(__func__, quoteWide(port)); }
#endif

int TILLORO_DRIVER_CALL OpenLptA(const char* port) { return openCall(__func__, quoteText(port)); }

int TILLORO_DRIVER_CALL WriteLpt(int handle, const char* bytes, int count) {
    return writeCall(__func__, handle, bytes, count);
}

int TILLORO_DRIVER_CALL ReadLpt(int handle, char* buffer, int size) {
    return readCall(__func__, handle, buffer, size);
}

void TILLORO_DRIVER_CALL CloseLpt(int handle) { closeCall(__func__, handle, 3); }

#if FAKE_ENTRY_FULL_ONLY
int TILLORO_DRIVER_CALL OpenComA(const char* port, int baudRate) {
    return openCall(__func__, join({quoteText(port), std::to_string(baudRate)}));
}

int TILLORO_DRIVER_CALL ReadCom(int handle, char* buffer, int size) {
    return readCall(__func__, handle, buffer, size);
}

int TILLORO_DRIVER_CALL WriteCom(int handle, const char* bytes, int count) {
    return writeCall(__func__, handle, bytes, count);
}

void TILLORO_DRIVER_CALL CloseCom(int handle) { closeCall(__func__, handle, 4); }

// The optional error-reason entry; not recorded in the log.
int TILLORO_DRIVER_CALL GetLastErrorInfo(char* message, int size) {
    std::lock_guard<std::mutex> lock(mutex);
    if (message && size > 0) {
        const size_t n = std::min(reasonMessage.size(), static_cast<size_t>(size - 1));
        std::memcpy(message, reasonMessage.data(), n);
        message[n] = '\0';
    }
    return reasonCode;
}

// The optional port-status entry, recorded and scripted like the twenty;
// unscripted it cannot tell (-1).
int TILLORO_DRIVER_CALL GetPortStatus(int transport, int handle) {
    return record(__func__, join({std::to_string(transport), std::to_string(handle)}), -1);
}

// The optional print-queue entries, recorded and scripted like the twenty.
int TILLORO_DRIVER_CALL OpenQueue(const char* queueName, int timeout) {
    return openCall(__func__, join({quoteText(queueName), std::to_string(timeout)}));
}

int TILLORO_DRIVER_CALL WriteQueue(int handle, const char* bytes, int count) {
    return writeCall(__func__, handle, bytes, count);
}

int TILLORO_DRIVER_CALL CloseQueue(int handle) {
    return record(__func__, std::to_string(handle), 0);
}

int TILLORO_DRIVER_CALL AbandonQueue(int handle) {
    return record(__func__, std::to_string(handle), 0);
}

// The optional close-outcome entry; not recorded in the log (so the close
// sequences stay those of the twenty). For the last close entry called:
// the scripted result, else 0 (confirmed); 1 for any other handle.
int TILLORO_DRIVER_CALL CloseResult(int transport, int handle) {
    std::lock_guard<std::mutex> lock(mutex);
    if (transport != lastClosedTransport || handle != lastClosedHandle) return 1;
    auto& queue = scripted["CloseResult"];
    if (queue.empty()) return lastCloseOutcome;
    const int result = queue.front();
    queue.pop_front();
    return result;
}

#endif  // FAKE_ENTRY_FULL_ONLY

// The streams by address (only the FAKE_DRIVER_STREAMS build has them, so
// the other builds test TilloroEx's per-transport path), recorded and
// scripted like the twenty, and checked as a driver checks them: an address that does not parse and a
// handle "OpenAddress" did not give (or that is closed) fail with
// TL_ERROR_BAD_ARGUMENT, a queue's stream cannot be read.
#ifdef FAKE_DRIVER_STREAMS
TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL OpenAddress(const char* address, int timeout) {
    const std::string args = join({quoteText(address), std::to_string(timeout)});
    tilloro::address::PrinterAddress parsed;
    std::string error = "the printer address is NULL";
    if (!address || !tilloro::address::parse(address, parsed, error)) {
        record("OpenAddress", args, -1);
        return failWith(TL_ERROR_BAD_ARGUMENT, error);
    }
    const int handle = openCall("OpenAddress", args);
    if (handle < 0) return handle;
    std::lock_guard<std::mutex> lock(mutex);
    openStreams[handle] = tilloro::address::transportNumber(parsed.kind);
    return handle;
}

TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL WriteStream(int handle, const char* bytes, int count) {
    const int result = writeCall("WriteStream", handle, bytes, count);
    return streamTransport(handle) ? result : unknownStream(handle);
}

// As the other reads, with the time limit in the record.
TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL ReadStream(int handle, char* buffer, int size,
                                                         int timeout) {
    const int result = record("ReadStream", join({std::to_string(handle), buffer ? "buffer" : "null",
                                                  std::to_string(size), std::to_string(timeout)}),
                              size);
    const int transport = streamTransport(handle);
    if (!transport) return unknownStream(handle);
    if (transport == 5) return failWith(TL_ERROR_NOT_SUPPORTED, "a print queue cannot be read");
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; buffer && i < result && i < size; ++i)
        buffer[i] = i < static_cast<int>(readData.size()) ? readData[static_cast<size_t>(i)] : 'r';
    return result;
}

TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL CloseStream(int handle) {
    const int result = record("CloseStream", std::to_string(handle), 0);
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = openStreams.find(handle);
    if (found == openStreams.end()) {
        reasonCode = TL_ERROR_BAD_ARGUMENT;
        reasonMessage = "no open stream handle " + std::to_string(handle);
        return -1;
    }
    lastClosedTransport = found->second;
    lastClosedHandle = handle;
    lastCloseOutcome = result == 0 ? 0 : -1;
    openStreams.erase(found);  // closed either way
    return lastCloseOutcome;
}

// Not recorded in the log: a question, like "GetLastErrorInfo".
TILLORO_DRIVER_EXPORT int TILLORO_DRIVER_CALL DescribeAddress(const char* address, char* buffer,
                                                              int size) {
    tilloro::address::PrinterAddress parsed;
    std::string error = "the printer address is NULL";
    if (!address || !tilloro::address::parse(address, parsed, error))
        return failWith(TL_ERROR_BAD_ARGUMENT, error);
    const std::string name = tilloro::address::describe(parsed);
    if (buffer && size > 0 && name.size() < static_cast<size_t>(size))
        std::memcpy(buffer, name.c_str(), name.size() + 1);
    return static_cast<int>(name.size());
}
#endif  // FAKE_DRIVER_STREAMS

}  // extern "C"

#include "flat_support.h"

#include <cstring>

#include "text.h"

namespace tilloro::flat {

std::mutex openedMutex;
std::unordered_map<const TilloroStream*, Opened>& openedStreams() {
    static std::unordered_map<const TilloroStream*, Opened> streams;
    return streams;
}

std::string text(const char* s) { return s ? std::string(s) : std::string("(null)"); }
std::string text(const wchar_t* s) {
    return s ? tilloro::platform::displayText(s) : std::string("(null)");
}

std::string hex4(int value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = digits[value & 0xF];
    return out;
}

std::string networkPrinter(const char* ip, unsigned short port) {
    const std::string host = text(ip);
    const bool v6 = host.find(':') != std::string::npos;
    return "network printer " + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The driver's own reason for its last failure on this thread, if it
// offers one.
bool recordDriverReason() {
    const auto reason = tilloro::driverExtensions().GetLastErrorInfo;
    if (!reason) return false;
    char message[1024] = {};
    const int code = reason(message, static_cast<int>(sizeof message));
    message[sizeof message - 1] = '\0';
    if (code <= TL_ERROR_NONE) return false;
    // A driver may cut its reason to the buffer in the middle of a
    // character: that part is dropped, not shown as U+FFFD.
    setError(code, std::string(message, tilloro::withoutCutCharacter(message, std::strlen(message))));
    return true;
}

// Why an open of `what`, through the named entry, failed.
void recordOpenFailure(const std::string& what, bool entryPresent, const char* entry) {
    if (!tilloro::driverBound()) {
        const std::string why = tilloro::bindReport();
        setError(TL_ERROR_NO_DRIVER, "cannot open " + what + ": no printer driver library" +
                                         (why.empty() ? std::string() : " (" + why + ")"));
    } else if (!entryPresent) {
        setError(TL_ERROR_MISSING_ENTRY, "cannot open " + what + ": the printer driver library " +
                                             tilloro::boundDriverName() + " has no \"" + entry +
                                             "\" entry");
    } else if (!recordDriverReason()) {
        setError(TL_ERROR_DRIVER_FAILED,
                 "the printer driver could not open " + what + " (it gives no reason)");
    }
}

Entries serialEntries(const char* openName, bool open) {
    return {openName, open, driverTable().ReadCom != nullptr, driverTable().WriteCom != nullptr};
}
Entries parallelEntries(const char* openName, bool open) {
    return {openName, open, driverTable().ReadLpt != nullptr, driverTable().WriteLpt != nullptr};
}
Entries networkEntries() {
    return {"ConnectNetPortByIp", driverTable().ConnectNetPortByIp != nullptr,
            driverTable().ReadFromNetPort != nullptr, driverTable().WriteToNetPort != nullptr};
}
Entries usbEntries(const char* openName, bool open) {
    return {openName, open, driverTable().ReadUsb != nullptr, driverTable().WriteUsb != nullptr};
}

Entries queueEntries() {
    const tilloro::DriverExtensions& ext = tilloro::driverExtensions();
    // The stream begins a job only when it can also add to it and end it;
    // the entry first missing is the one named.
    const char* missing = !ext.OpenQueue ? "OpenQueue" : !ext.WriteQueue ? "WriteQueue"
                          : !ext.CloseQueue ? "CloseQueue" : "OpenQueue";
    const bool all = ext.OpenQueue && ext.WriteQueue && ext.CloseQueue;
    return {missing, all, true, all, true};
}

StreamHandle openQueue(const std::string& name, int timeoutMs) noexcept {
    return openStream<TilloroQueue>(
        [&] { return "print queue " + name; }, queueEntries,
        [&](TilloroQueue& s) { s.open(name.c_str(), timeoutMs); });
}

void finishQueue(TilloroQueue& queue, const std::string& what) noexcept {
    try {
        const std::string job = what.empty() ? std::string("the print queue") : what;
        if (queue.finish() == 0) {
            clearError();
            debugLog("job on %s submitted", job.c_str());
            return;
        }
        if (!recordDriverReason())
            setError(TL_ERROR_DRIVER_FAILED,
                     "the job on " + job + " failed (the printer driver gives no reason)");
        debugLogFailure("job on %s failed: %s", job.c_str(), lastErrorMessage());
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
}

void abandonQueue(TilloroQueue& queue, const std::string& what) noexcept {
    try {
        const std::string job = what.empty() ? std::string("the print queue") : what;
        const bool canWithdraw = tilloro::driverExtensions().AbandonQueue != nullptr;
        const int result = queue.abandon();
        if (!canWithdraw) {
            setError(TL_ERROR_MISSING_ENTRY,
                     "the job on " + job + " could not be withdrawn and was handed to the spooler: "
                     "the printer driver library has no \"AbandonQueue\" entry");
        } else if (result == 0) {
            clearError();
        } else if (!recordDriverReason()) {
            setError(TL_ERROR_DRIVER_FAILED, "the job on " + job +
                                                 " could not be withdrawn (the printer driver "
                                                 "gives no reason)");
        }
        debugLog("job on %s %s", job.c_str(), result == 0 ? "withdrawn" : lastErrorMessage());
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
}

std::string forgetOpened(const TilloroStream* stream) {
    std::lock_guard<std::mutex> lock(openedMutex);
    auto found = openedStreams().find(stream);
    if (found == openedStreams().end()) return std::string();
    std::string what = std::move(found->second.what);
    openedStreams().erase(found);
    return what;
}

// After a read or write on stream returned result for a request of length
// bytes: clears the error or records why it fell short.
void recordShortTransfer(TilloroStream* stream, bool reading, const char* buffer, int length,
                         int result) noexcept {
    try {
        Opened opened{"the printer", true, true};
        {
            std::lock_guard<std::mutex> lock(openedMutex);
            auto found = openedStreams().find(stream);
            if (found != openedStreams().end()) opened = found->second;
        }
        const char* verb = reading ? "reading from " : "writing to ";
        if (reading && opened.writeOnly) {
            setError(TL_ERROR_NOT_SUPPORTED,
                     "reading from " + opened.what + ": a print queue takes jobs and sends nothing back");
        } else if (reading ? !opened.hasRead : !opened.hasWrite) {
            setError(TL_ERROR_MISSING_ENTRY, std::string(verb) + opened.what +
                                                 ": the printer driver library has no " +
                                                 (reading ? "read" : "write") + " entry");
        } else if (!buffer || length <= 0) {
            setError(TL_ERROR_BAD_ARGUMENT, std::string(verb) + opened.what + ": " +
                                                (buffer ? "the length is not positive"
                                                        : "the buffer is NULL"));
        } else if (recordDriverReason()) {
            // the driver said why
        } else if (reading && result == 0) {
            setError(TL_ERROR_TIMED_OUT, "nothing arrived from " + opened.what + " in time");
        } else if (!reading && result > 0) {
            setError(TL_ERROR_TIMED_OUT, "writing to " + opened.what + ": the driver handed over " +
                                             std::to_string(result) + " of " +
                                             std::to_string(length) +
                                             " bytes (it gives no reason)");
        } else {
            setError(TL_ERROR_DRIVER_FAILED, std::string(verb) + opened.what +
                                                 " failed (the printer driver gives no reason)");
        }
        // A read that found nothing in time is an ordinary answer, not a failure.
        if (reading && lastError() == TL_ERROR_TIMED_OUT)
            debugLog("%s%s: %d of %d bytes: %s", verb, opened.what.c_str(), result, length,
                     lastErrorMessage());
        else
            debugLogFailure("%s%s: %d of %d bytes: %s", verb, opened.what.c_str(), result, length,
                            lastErrorMessage());
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
    }
}

}  // namespace tilloro::flat

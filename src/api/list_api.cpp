// Listing printers: what the driver finds attached (its optional
// "ListDevices" entry) and, on request, a probe of a network range for
// open raw ports, made through the flat opens themselves.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "flat_support.h"
#include "printer_address.h"

// One row per printer, its columns indexed by the TL_FIELD_ constants. TlPrinterField hands out
// pointers into these strings, so a row must not change once the caller has the list.
struct TlPrinterList {
    std::vector<std::array<std::string, TL_FIELD_COUNT>> printers;
};

namespace {

using namespace tilloro::flat;

// An upper bound on threads: if each of 4094 silent addresses costs the default 500 ms, 64 workers
// need about 64 rounds, some 32 seconds.
constexpr int kProbeWorkers = 64;
constexpr int kSmallestProbePrefix = 20;  // at most 4096 addresses
constexpr int kDefaultProbeTimeoutMs = 500;

// Appends one row per non-empty line, split at tabs. A line with too few fields leaves the rest as
// empty strings, and fields beyond TL_FIELD_COUNT are dropped.
void parseList(const std::string& text, TlPrinterList& list) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline; start then passes the end of the text and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        std::array<std::string, TL_FIELD_COUNT> fields;
        size_t from = 0;
        for (int f = 0; f < TL_FIELD_COUNT; ++f) {
            const size_t tab = line.find('\t', from);
            fields[static_cast<size_t>(f)] = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        list.printers.push_back(fields);
    }
}

// "a.b.c.d/n" with 20 <= n <= 32, as the first and last address to probe
// (without the network and broadcast addresses of a range of four or more).
bool parseRange(const char* text, unsigned& first, unsigned& last, std::string& error) {
    unsigned a, b, c, d, prefix;
    char tail;
    if (!text || std::sscanf(text, "%u.%u.%u.%u/%u%c", &a, &b, &c, &d, &prefix, &tail) != 5 ||
        a > 255 || b > 255 || c > 255 || d > 255 || prefix > 32) {
        error = "bad network range \"" + std::string(text ? text : "(null)") +
                "\" (write an IPv4 range as a.b.c.d/n, e.g. 192.168.1.0/24)";
        return false;
    }
    if (prefix < kSmallestProbePrefix) {
        error = "network range \"" + std::string(text) + "\" is too large (at most /" +
                std::to_string(kSmallestProbePrefix) + ", 4096 addresses)";
        return false;
    }
    const unsigned address = (a << 24) | (b << 16) | (c << 8) | d;
    const unsigned mask = prefix == 0 ? 0 : ~0u << (32 - prefix);
    first = address & mask;
    last = first | ~mask;
    // A /31 or /32 keeps its two or one addresses. Trimmed as well, a /31 would give a count of 0
    // and a /32 would wrap around.
    if (prefix <= 30) {
        ++first;
        --last;
    }
    return true;
}

std::string dotted(unsigned address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// The printer address of a host that answered, in the canonical form.
std::string tcpAddress(const std::string& host, unsigned port) {
    tilloro::address::PrinterAddress a;
    a.host = host;
    a.port = port;
    return tilloro::address::format(a);
}

}  // namespace

extern "C" {

// A driver failure still returns a list, an empty one, so the caller tells it from "no printers"
// by the last error. Null comes only from an exception.
TlPrinterList* TILLORO_CALL TlListPrinters(void) {
    try {
        std::unique_ptr<TlPrinterList> list(new TlPrinterList);
        tilloro::bindDefaultDriver();
        const auto listDevices = tilloro::driverExtensions().ListDevices;
        if (!tilloro::driverBound()) {
            setError(TL_ERROR_NO_DRIVER, "cannot list printers: no printer driver library (" +
                                             tilloro::bindReport() + ")");
            return list.release();
        }
        if (!listDevices) {
            setError(TL_ERROR_MISSING_ENTRY, "cannot list printers: the printer driver library " +
                                                 tilloro::boundDriverName() +
                                                 " has no \"ListDevices\" entry");
            return list.release();
        }
        std::string text;
        // A result not below the buffer size is taken as the length needed. The first call passes
        // null and 0; if it returns 120, the next gets 121 bytes, and 120 is then accepted while
        // 150 leads to another round with 151. A result of 0 also takes a second call, as 0 is not
        // below 0.
        for (int attempt = 0; attempt < 4; ++attempt) {  // the list may grow between calls
            const int length = listDevices(text.empty() ? nullptr : &text[0],
                                           static_cast<int>(text.size()));
            if (length < 0) {
                // The driver's own reason wins; the general message is set only when there is
                // none.
                if (!recordDriverReason())
                    setError(TL_ERROR_DRIVER_FAILED, "the printer driver could not list printers");
                return list.release();
            }
            if (static_cast<size_t>(length) < text.size()) {
                text.resize(static_cast<size_t>(length));
                parseList(text, *list);
                clearError();
                return list.release();
            }
            text.assign(static_cast<size_t>(length) + 1, '\0');
        }
        setError(TL_ERROR_DRIVER_FAILED, "the printer list kept changing while it was read");
        return list.release();
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return nullptr;
    }
}

// Blocks until every address has been tried. Unlike TlListPrinters, it returns null for a bad
// argument.
TlPrinterList* TILLORO_CALL TlProbeNetwork(const char* range, unsigned short port, int timeoutMs) {
    try {
        unsigned first = 0, last = 0;
        std::string error;
        if (!parseRange(range, first, last, error)) {
            setError(TL_ERROR_BAD_ARGUMENT, error);
            return nullptr;
        }
        if (port == 0) port = 9100;
        if (timeoutMs <= 0) timeoutMs = kDefaultProbeTimeoutMs;
        const unsigned count = last - first + 1;
        // Each worker writes only the elements whose index it drew, so no lock is needed. A
        // vector<bool> would pack neighbours into shared bytes and make those writes race.
        std::vector<char> open(count, 0);
        std::atomic<unsigned> next{0};
        auto probe = [&] {
            // The atomic increment gives each index to one worker; a worker stops at its first
            // index past the end.
            for (unsigned i; (i = next++) < count;) {
                const std::string host = dotted(first + i);
                if (StreamHandle s = TlOpenNet3(host.c_str(), port, timeoutMs)) {
                    open[i] = 1;
                    TlClose(s);
                }
            }
        };
        std::vector<std::thread> workers;
        const unsigned wanted = std::min<unsigned>(count, kProbeWorkers);
        for (unsigned w = 0; w < wanted; ++w) {
            try {
                workers.emplace_back(probe);
            } catch (...) {
                break;  // fewer threads: the probe only takes longer
            }
        }
        // With no thread started at all, the calling thread probes the whole range itself.
        if (workers.empty()) probe();
        // The workers hold references to open, next and the other locals, so they must finish
        // before the results are read or this scope ends.
        for (std::thread& t : workers) t.join();

        // Walking by index lists the printers in ascending address order, whichever answered
        // first.
        std::unique_ptr<TlPrinterList> list(new TlPrinterList);
        for (unsigned i = 0; i < count; ++i) {
            if (!open[i]) continue;
            const std::string host = dotted(first + i);
            std::array<std::string, TL_FIELD_COUNT> fields;
            fields[TL_FIELD_KIND] = "tcp";
            fields[TL_FIELD_ADDRESS] = tcpAddress(host, port);
            fields[TL_FIELD_PATH] = host + ":" + std::to_string(port);
            list->printers.push_back(fields);
        }
        // Needed when the probe ran on this thread, where unanswered opens leave their reasons
        // behind.
        clearError();
        debugLog("probed %s port %u: %lu of %u answered", range, port,
                 static_cast<unsigned long>(list->printers.size()), count);
        return list.release();
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return nullptr;
    }
}

int TILLORO_CALL TlPrinterCount(const TlPrinterList* list) {
    return list ? static_cast<int>(list->printers.size()) : 0;
}

// The pointer belongs to the list and lasts until TlFreePrinterList. Null means a bad list, index
// or field; a field the printer lacks is an empty string.
const char* TILLORO_CALL TlPrinterField(const TlPrinterList* list, int index, int field) {
    if (!list || index < 0 || static_cast<size_t>(index) >= list->printers.size() || field < 0 ||
        field >= TL_FIELD_COUNT)
        return nullptr;
    return list->printers[static_cast<size_t>(index)][static_cast<size_t>(field)].c_str();
}

void TILLORO_CALL TlFreePrinterList(TlPrinterList* list) { delete list; }

}  // extern "C"

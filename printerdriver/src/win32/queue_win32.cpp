// Print queues on Windows: raw jobs through the spooler (winspool), on a
// local printer or a shared one ("\\server\name"). The spooler's calls
// take no time limit: each waits as long as the spooler (or, for a shared
// queue, the print server) takes.
//
// A raw job is sent in the datatype RAW, or XPS_PASS on a printer with an
// XPS driver, whose filter pipeline would otherwise take the bytes for a
// document to render (spooler_rules.h holds the choice and its retry).
#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device_list.h"
#include "last_error.h"
#include "sdk_values.h"
#include "queue_port.h"
#include "spooler_fill_win32.h"
#include "spooler_rules.h"
#include "text_win32.h"

namespace tilloro::driver {
namespace {

using namespace spooler;

constexpr wchar_t kJobTitle[] = L"TilloroEx raw job";

// The spooler's reason for the failed call, naming what was being done.
void recordSpoolerError(const std::string& doing) {
    const DWORD error = GetLastError();
    int code = codeForSystemError(static_cast<int>(error));
    // codeForSystemError has no case for these spooler errors and would answer TL_ERROR_IO for
    // them.
    if (error == ERROR_INVALID_PRINTER_NAME || error == ERROR_UNKNOWN_PRINTER_DRIVER)
        code = TL_ERROR_NOT_FOUND;
    else if (error == ERROR_PRINTER_DELETED)
        code = TL_ERROR_DISCONNECTED;
    setLastError(code, doing + ": " + systemErrorText(static_cast<int>(error)));
}

// The paths of a NUL-separated list ended by an empty one (a driver's
// dependent files), as UTF-8.
std::vector<std::string> multiString(const wchar_t* list) {
    std::vector<std::string> items;
    for (const wchar_t* item = list; item && *item; item += wcslen(item) + 1)
        items.push_back(win32::utf8FromWide(item));
    return items;
}

// The environment of this machine's own drivers. A 32-bit process on
// 64-bit Windows (WOW64) would by default be answered for "Windows NT x86",
// and v4 (XPS) drivers are mostly installed for x64 alone.
const wchar_t* nativeEnvironment() {
#if defined(_WIN64)
    return win32sdk::kEnvironmentX64;
#else
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) return win32sdk::kEnvironmentX64;
    return win32sdk::kEnvironmentX86;
#endif
}

// Whether the printer's driver is of the XPS print path: level 8 tells
// with an attribute; spoolers without it (before Vista) have the driver's
// files at level 3. The environment is always named: with none, the
// spooler may install the caller's environment's driver for a queue that
// lacks it. Unknown (no answer): a GDI driver, which RAW suits; the
// datatype's retry mends a wrong guess.
bool askXpsDriver(HANDLE printer) {
    wchar_t* environment = const_cast<wchar_t*>(nativeEnvironment());
    std::vector<unsigned char> buffer;
    if (spoolerFill(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
            return GetPrinterDriverW(printer, environment, 8, data, size, needed);
        })) {
        const auto* info = reinterpret_cast<const DRIVER_INFO_8W*>(buffer.data());
        return isXpsDriver(info->dwPrinterDriverAttributes, multiString(info->pDependentFiles));
    }
    if (spoolerFill(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
            return GetPrinterDriverW(printer, environment, 3, data, size, needed);
        })) {
        const auto* info = reinterpret_cast<const DRIVER_INFO_3W*>(buffer.data());
        return isXpsDriver(0, multiString(info->pDependentFiles));
    }
    return false;
}

// The datatype each queue took last in this process, so that the driver
// is asked once per queue, not on every job (for a shared queue each
// question goes to the print server).
class DatatypeMemory {
public:
    // Whether the queue's driver wants XPS_PASS, from memory or asked.
    bool xps(const std::wstring& queue, HANDLE printer) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto known = xps_.find(queue);
            if (known != xps_.end()) return known->second;
        }
        const bool answer = askXpsDriver(printer);
        remember(queue, answer);
        return answer;
    }
    void remember(const std::wstring& queue, bool xps) {
        std::lock_guard<std::mutex> lock(mutex_);
        xps_[queue] = xps;
    }

private:
    std::mutex mutex_;
    std::map<std::wstring, bool> xps_;
};

DatatypeMemory& datatypes() {
    static DatatypeMemory* memory = new DatatypeMemory;  // outlives the statics (jobs at exit)
    return *memory;
}

class SpoolerJob : public QueueJob {
public:
    SpoolerJob(HANDLE printer, std::string name, std::wstring wideName)
        : printer_(printer), name_(std::move(name)), wideName_(std::move(wideName)) {}

    ~SpoolerJob() override {
        // A job that was not ended is deleted from the queue.
        if (!ended_) AbortPrinter(printer_);
        ClosePrinter(printer_);
    }

    // WritePrinter may take less than it is offered, so the rest is offered again: of 10000 bytes
    // with 4096 taken, the next call starts 4096 further on with 5904. A length of 0 succeeds
    // without a call.
    bool add(const char* data, int length) override {
        while (length > 0) {
            DWORD written = 0;
            if (!WritePrinter(printer_, const_cast<char*>(data), static_cast<DWORD>(length),
                              &written)) {
                recordSpoolerError("writing to print queue " + name_);
                return false;
            }
            // A success that moved nothing would repeat this loop forever.
            if (written == 0) {
                setLastError(TL_ERROR_IO, "print queue " + name_ + " took no bytes of the job");
                return false;
            }
            data += written;
            length -= static_cast<int>(written);
        }
        return true;
    }

    // The page has to end before the document. If either call fails, ended_ stays false and the
    // destructor aborts the job.
    bool submit() override {
        if (!EndPagePrinter(printer_) || !EndDocPrinter(printer_)) {
            recordSpoolerError("print queue " + name_ + " did not take the job");
            return false;
        }
        ended_ = true;
        return true;
    }

    bool cancel() override {
        ended_ = true;
        if (AbortPrinter(printer_)) return true;
        recordSpoolerError("withdrawing the job from print queue " + name_);
        return false;
    }

    bool start() {
        const char* datatype = kRaw;
        const bool xps = datatypes().xps(wideName_, printer_);
        const int error = startRawDocument(xps, [&](const char* type) {
            const std::wstring wide(type, type + strlen(type));
            DOC_INFO_1W doc = {};
            doc.pDocName = const_cast<wchar_t*>(kJobTitle);
            doc.pDatatype = const_cast<wchar_t*>(wide.c_str());
            return StartDocPrinterW(printer_, 1, reinterpret_cast<BYTE*>(&doc)) != 0
                       ? 0
                       : static_cast<int>(GetLastError());
        }, &datatype);
        if (error == 0 && (strcmp(datatype, kXpsPass) == 0) != xps)
            datatypes().remember(wideName_, !xps);  // the retry's datatype, for the next job
        if (error != 0) {
            SetLastError(static_cast<DWORD>(error));
            recordSpoolerError("print queue " + name_ + " refused a raw job (datatype " +
                               datatype + ")");
            ended_ = true;  // nothing to abort
            return false;
        }
        if (!StartPagePrinter(printer_)) {
            recordSpoolerError("beginning the job on print queue " + name_);
            return false;
        }
        return true;
    }

private:
    HANDLE printer_;
    std::string name_;
    std::wstring wideName_;
    bool ended_ = false;
};

// The spooler port and driver of a printer on this machine (level 2,
// which for a local printer the spooler answers from its own settings).
void addLocalDetails(const std::wstring& name, DeviceEntry& e) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults = {};
    defaults.DesiredAccess = PRINTER_ACCESS_USE;
    if (!OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &printer, &defaults)) return;
    std::vector<unsigned char> buffer;
    if (spoolerFill(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
            return GetPrinterW(printer, 2, data, size, needed);
        })) {
        const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        e.path = e.port = win32::utf8FromWide(p->pPortName);
        e.product = win32::utf8FromWide(p->pDriverName);
    }
    ClosePrinter(printer);
}

}  // namespace

std::unique_ptr<QueueJob> beginQueueJob(const std::string& name, int, bool) {
    std::wstring wideName = win32::wideFromUtf8(name);
    if (wideName.empty()) {
        setLastError(TL_ERROR_BAD_ARGUMENT, "print queue name " + name + " is not valid text");
        return nullptr;
    }
    HANDLE printer = nullptr;
    // No datatype here: the document's own (RAW or XPS_PASS) decides.
    PRINTER_DEFAULTSW defaults = {};
    defaults.DesiredAccess = PRINTER_ACCESS_USE;
    if (!OpenPrinterW(&wideName[0], &printer, &defaults)) {
        recordSpoolerError("cannot open print queue " + name);
        return nullptr;
    }
    auto job = std::make_unique<SpoolerJob>(printer, name, wideName);
    if (!job->start()) return nullptr;
    return job;
}

std::vector<DeviceEntry> listQueues() {
    // Level 4 reads the names from the registry and returns at once; level
    // 2 would ask every print server of a connection, and wait out the
    // network's timeouts for one that is gone. Only printers of this
    // machine are asked for their port and driver.
    std::vector<DeviceEntry> queues;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    std::vector<unsigned char> buffer;
    DWORD count = 0;
    if (!spoolerFill(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
            return EnumPrintersW(flags, nullptr, 4, data, size, needed, &count);
        }))
        return queues;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        const PRINTER_INFO_4W& p = printers[i];
        DeviceEntry e;
        e.kind = "queue";
        e.queue = win32::utf8FromWide(p.pPrinterName);
        e.address = queueAddress(e.queue);
        const bool connection = (p.pServerName && *p.pServerName) ||
                                (p.Attributes & PRINTER_ATTRIBUTE_NETWORK);
        if (!connection && p.pPrinterName) addLocalDetails(p.pPrinterName, e);
        queues.push_back(std::move(e));
    }
    return queues;
}

}  // namespace tilloro::driver

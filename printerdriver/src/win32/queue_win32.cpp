// Print queues on Windows: raw jobs through the spooler (winspool), on a
// local printer or a shared one ("\\server\name"). The spooler's calls
// take no time limit: each waits as long as the spooler (or, for a shared
// queue, the print server) takes.
#include <windows.h>

#include <string>
#include <vector>

#include "device_list.h"
#include "last_error.h"
#include "queue_port.h"
#include "text_win32.h"

namespace tilloro::driver {
namespace {

constexpr wchar_t kJobTitle[] = L"TilloroEx raw job";
constexpr wchar_t kRawDatatype[] = L"RAW";



// The spooler's reason for the failed call, naming what was being done.
void recordSpoolerError(const std::string& doing) {
    const DWORD error = GetLastError();
    int code = codeForSystemError(static_cast<int>(error));
    if (error == ERROR_INVALID_PRINTER_NAME || error == ERROR_UNKNOWN_PRINTER_DRIVER)
        code = TL_ERROR_NOT_FOUND;
    else if (error == ERROR_PRINTER_DELETED)
        code = TL_ERROR_DISCONNECTED;
    setLastError(code, doing + ": " + systemErrorText(static_cast<int>(error)));
}

class SpoolerJob : public QueueJob {
public:
    SpoolerJob(HANDLE printer, std::string name) : printer_(printer), name_(std::move(name)) {}

    ~SpoolerJob() override {
        // A job that was not ended is deleted from the queue.
        if (!ended_) AbortPrinter(printer_);
        ClosePrinter(printer_);
    }

    bool add(const char* data, int length) override {
        while (length > 0) {
            DWORD written = 0;
            if (!WritePrinter(printer_, const_cast<char*>(data), static_cast<DWORD>(length),
                              &written)) {
                recordSpoolerError("writing to print queue " + name_);
                return false;
            }
            if (written == 0) {
                setLastError(TL_ERROR_IO, "print queue " + name_ + " took no bytes of the job");
                return false;
            }
            data += written;
            length -= static_cast<int>(written);
        }
        return true;
    }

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
        DOC_INFO_1W doc = {};
        doc.pDocName = const_cast<wchar_t*>(kJobTitle);
        doc.pDatatype = const_cast<wchar_t*>(kRawDatatype);
        if (StartDocPrinterW(printer_, 1, reinterpret_cast<BYTE*>(&doc)) == 0) {
            recordSpoolerError("print queue " + name_ + " refused a raw job");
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
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<QueueJob> beginQueueJob(const std::string& name, int) {
    std::wstring wideName = wideFromUtf8(name);
    if (wideName.empty()) {
        setLastError(TL_ERROR_BAD_ARGUMENT, "print queue name " + name + " is not valid text");
        return nullptr;
    }
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults = {};
    defaults.pDatatype = const_cast<wchar_t*>(kRawDatatype);
    defaults.DesiredAccess = PRINTER_ACCESS_USE;
    if (!OpenPrinterW(&wideName[0], &printer, &defaults)) {
        recordSpoolerError("cannot open print queue " + name);
        return nullptr;
    }
    auto job = std::make_unique<SpoolerJob>(printer, name);
    if (!job->start()) return nullptr;
    return job;
}

std::vector<DeviceEntry> listQueues() {
    std::vector<DeviceEntry> queues;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD count = 0;
    EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return queues;
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count)) return queues;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        const PRINTER_INFO_2W& p = printers[i];
        DeviceEntry e;
        e.kind = "queue";
        e.queue = utf8FromWide(p.pPrinterName);
        e.address = queueAddress(e.queue);
        e.path = e.port = utf8FromWide(p.pPortName);
        e.product = utf8FromWide(p.pDriverName);
        queues.push_back(std::move(e));
    }
    return queues;
}

}  // namespace tilloro::driver

// The USB back end on Windows: printers reached through the USB printer
// class driver (usbprint.sys), the way Windows' own print queues reach
// them, so the printer's driver need not be replaced.
//
// The printer interfaces are listed with SetupAPI (GUID_DEVINTERFACE_USBPRINT);
// their ids and serial numbers come from the interface path
// (usb_interface_path.h), the spooler's port name ("USB001") from the
// interface's registry key, and the queue from the spooler's printers on
// that port. Every handle onto one interface shares a single open
// (TilloroUsb opens a printer twice). The rules of reading and writing are
// the portable UsbPrintDevice; this file gives it its Windows calls.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// usbprint.h needs winioctl.h, which WIN32_LEAN_AND_MEAN leaves out.
#include <winioctl.h>
#include <initguid.h>
#include <setupapi.h>
#include <usbprint.h>
#include <winspool.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "backends.h"
#include "device_list.h"
#include "last_error.h"
#include "usb_interface_path.h"
#include "text_win32.h"
#include "usbprint_device.h"

namespace tilloro::driver {
namespace usb {
namespace {

// Finds USB printer interfaces, matches them to print queues and opens the chosen one. For an
// open, openUsb takes the registry lock, lists the interfaces, picks one and asks the shared
// registry for its device, supplying a FileOpener that makes the HandleCalls. Each transfer on a
// HandleCalls is started in a slot, waited for, cancelled if need be, and finished to learn its
// byte count. Listing only joins the interfaces with the spooler's queues by port name and opens
// no printer. These assertions stop the build if the portable code's copies of the Windows numbers
// differ from the real ones.
static_assert(IOCTL_USBPRINT_GET_LPT_STATUS == kIoctlGetLptStatus, "the class driver's request");
static_assert(ERROR_DEVICE_NOT_CONNECTED == kErrorDeviceNotConnected &&
                  ERROR_IO_PENDING == kErrorIoPending &&
                  ERROR_OPERATION_ABORTED == kErrorOperationAborted,
              "the Windows error numbers the rules tell apart");

// ---- The calls on one interface handle ----------------------------------------

class HandleCalls final : public UsbPrintCalls {
public:
    explicit HandleCalls(HANDLE h) : handle_(h) {}
    // Not copyable: a pending transfer points into transfers_, and a second copy would close the
    // same handles again.
    HandleCalls(const HandleCalls&) = delete;
    HandleCalls& operator=(const HandleCalls&) = delete;
    ~HandleCalls() override {
        // The device handle goes before the events that its transfers signal.
        CloseHandle(handle_);
        for (Transfer& t : transfers_)
            if (t.ov.hEvent) CloseHandle(t.ov.hEvent);
    }

    // False when an event could not be made.
    bool ready() const {
        for (const Transfer& t : transfers_)
            if (!t.ov.hEvent) return false;
        return true;
    }

    unsigned long write(const char* data, unsigned long length, unsigned long* done) override {
        // The slot is reset before the call, since the transfer may signal its event before
        // WriteFile even returns.
        Transfer& t = reset(Slot::Write);
        return started(WriteFile(handle_, data, length, done, &t.ov));
    }
    unsigned long read(char* buffer, unsigned long length, unsigned long* done) override {
        Transfer& t = reset(Slot::Read);
        return started(ReadFile(handle_, buffer, length, done, &t.ov));
    }
    unsigned long control(unsigned long code, void* out, unsigned long outLength,
                          unsigned long* done) override {
        // Has a slot of its own, so a status request can run while a read or a write is still
        // pending.
        Transfer& t = reset(Slot::Control);
        return started(DeviceIoControl(handle_, code, nullptr, 0, out, outLength, done, &t.ov));
    }
    // False means the transfer is still pending, not that it has ended: it needs a cancel or
    // another wait. A timeoutMs of 0 only polls.
    bool wait(Slot slot, int timeoutMs) override {
        return WaitForSingleObject(of(slot).ov.hEvent, static_cast<DWORD>(timeoutMs)) ==
               WAIT_OBJECT_0;
    }
    // Passing the OVERLAPPED limits the cancel to this slot's transfer, whichever thread started
    // it. It only requests the cancel; finish must still be called to see the transfer end.
    void cancel(Slot slot) override { CancelIoEx(handle_, &of(slot).ov); }
    unsigned long finish(Slot slot, unsigned long* done) override {
        DWORD moved = 0;
        // TRUE waits until the transfer has really ended, after which the slot and the caller's
        // buffer are no longer in use by the system. A cancelled transfer comes back as
        // ERROR_OPERATION_ABORTED, with the bytes reported for it in done.
        const BOOL ok = GetOverlappedResult(handle_, &of(slot).ov, &moved, TRUE);
        *done = moved;
        return ok ? 0 : GetLastError();
    }

private:
    struct Transfer {
        OVERLAPPED ov{};
        // Manual-reset, so that a successful wait leaves the event signalled for finish. If it
        // cannot be made, hEvent stays null and ready() reports it.
        Transfer() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    };

    Transfer& of(Slot slot) { return transfers_[static_cast<int>(slot)]; }
    // Clears what the last transfer left in the OVERLAPPED but keeps its event. The slot's
    // previous transfer must have been finished, as the system writes to this memory until then.
    Transfer& reset(Slot slot) {
        Transfer& t = of(slot);
        const HANDLE event = t.ov.hEvent;
        t.ov = OVERLAPPED{};
        t.ov.hEvent = event;
        ResetEvent(event);
        return t;
    }
    // 0 means completed at once, ERROR_IO_PENDING means under way, and other values are failures.
    // A failure that left no error number becomes ERROR_GEN_FAILURE, so that it cannot pass for
    // success.
    static unsigned long started(BOOL ok) {
        if (ok) return 0;
        const DWORD error = GetLastError();
        return error == 0 ? ERROR_GEN_FAILURE : error;
    }

    const HANDLE handle_;
    // Indexed by the value of Slot, which must therefore stay within 0 to 2.
    Transfer transfers_[3];
};

class FileOpener final : public UsbPrintOpener {
public:
    std::unique_ptr<UsbPrintCalls> open(const std::string& path, unsigned long* error) override {
        // Sharing lets the open succeed beside other programs that hold the interface and share it
        // too. The overlapped flag is required, because HandleCalls passes an OVERLAPPED with each
        // transfer.
        const HANDLE h = CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            return nullptr;
        }
        std::unique_ptr<HandleCalls> calls(new (std::nothrow) HandleCalls(h));
        if (!calls || !calls->ready()) {
            // If the object exists but lacks an event, its destructor closes the handle; only when
            // the allocation failed is the handle still ours to close.
            if (!calls) CloseHandle(h);
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        return calls;
    }
};

// ---- Finding the printer interfaces ----------------------------------------------

struct Found : UsbPrintInterface {
    std::string port;  // the spooler's port name, "" when it has none
    std::string manufacturer;
    std::string product;
};

std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    wchar_t text[512] = {};
    DWORD type = 0;
    // The size given is one character short of the array, so the text ends in a NUL even if the
    // registry value has none. Of a REG_MULTI_SZ only the first string is used, since the
    // conversion stops at its NUL.
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type,
                                           reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr) ||
        (type != REG_SZ && type != REG_MULTI_SZ)) {
        return std::string();
    }
    return utf8FromWide(text);
}

// "Base Name" + "Port Number" of the interface's parameters: "USB001".
std::string spoolerPort(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
    HKEY key = SetupDiOpenDeviceInterfaceRegKey(set, &data, 0, KEY_READ);
    // This call reports failure as INVALID_HANDLE_VALUE, not as a null key.
    if (key == INVALID_HANDLE_VALUE) return std::string();
    wchar_t base[64] = {};
    DWORD size = sizeof base - sizeof(wchar_t);
    DWORD type = 0;
    DWORD number = 0;
    DWORD numberSize = sizeof number;
    std::string port;
    if (RegQueryValueExW(key, L"Base Name", nullptr, &type, reinterpret_cast<BYTE*>(base),
                         &size) == ERROR_SUCCESS &&
        type == REG_SZ &&
        RegQueryValueExW(key, L"Port Number", nullptr, &type, reinterpret_cast<BYTE*>(&number),
                         &numberSize) == ERROR_SUCCESS &&
        type == REG_DWORD) {
        char digits[16];
        // Padded to at least three digits: 1 gives "001" and 12 gives "012", while 1234 stays
        // whole.
        snprintf(digits, sizeof digits, "%03lu", static_cast<unsigned long>(number));
        port = utf8FromWide(base) + digits;
    }
    RegCloseKey(key);
    return port;
}

// The printer interfaces present, in the system's order.
std::vector<Found> findInterfaces() {
    std::vector<Found> found;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return found;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USBPRINT, index, &data))
            break;  // ERROR_NO_MORE_ITEMS
        DWORD size = 0;
        // The first call only asks for the size, which varies with the length of the path; the
        // second one fills the buffer.
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<unsigned char> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // This is the size of the fixed structure, not of the buffer; SetupAPI rejects other
        // values.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, &info)) continue;
        Found f;
        f.path = utf8FromWide(detail->DevicePath);
        const tilloro::UsbInterfaceIdentity identity = tilloro::parseUsbInterfacePath(f.path);
        f.vendorId = identity.vendorId;
        f.productId = identity.productId;
        f.serialNumber = identity.serialNumber;
        // The path may be lower-cased (Wine's always is); the device's
        // instance id keeps the case the system gave the serial number.
        wchar_t instanceId[512] = {};
        if (!f.serialNumber.empty() &&
            SetupDiGetDeviceInstanceIdW(set, &info, instanceId, 511, nullptr)) {
            const std::string id = utf8FromWide(instanceId);
            // With an id like "USB\VID_1234&PID_5678\Ab12" this gives "Ab12"; without a backslash,
            // npos + 1 is 0 and the whole id is kept. It replaces the path's serial number only if
            // the two match.
            const std::string last = id.substr(id.find_last_of('\\') + 1);
            if (sameSerialNumber(last, f.serialNumber)) f.serialNumber = last;
        }
        f.port = spoolerPort(set, data);
        f.manufacturer = deviceProperty(set, info, SPDRP_MFG);
        f.product = deviceProperty(set, info, SPDRP_DEVICEDESC);
        found.push_back(std::move(f));
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The print queues by port name (a queue may print to several ports,
// "USB001,USB002").
std::map<std::string, std::string> queuesByPort() {
    std::map<std::string, std::string> queues;
    DWORD needed = 0;
    DWORD count = 0;
    const DWORD flags = PRINTER_ENUM_LOCAL;
    EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return queues;
    std::vector<unsigned char> buffer(needed);
    if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count)) return queues;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (!printers[i].pPortName || !printers[i].pPrinterName) continue;
        const std::string ports = utf8FromWide(printers[i].pPortName);
        size_t from = 0;
        // For "USB001,USB002" the passes start at 0 and 7, and the next start, 14, lies beyond the
        // size of 13. An empty list makes one pass that adds nothing.
        while (from <= ports.size()) {
            size_t comma = ports.find(',', from);
            if (comma == std::string::npos) comma = ports.size();
            std::string port = ports.substr(from, comma - from);
            while (!port.empty() && port.front() == ' ') port.erase(port.begin());
            // emplace keeps an existing entry, so the first queue listed for a port wins.
            if (!port.empty()) queues.emplace(port, utf8FromWide(printers[i].pPrinterName));
            from = comma + 1;
        }
    }
    return queues;
}

// ---- Open devices, shared by handle -------------------------------------------

std::mutex registryMutex;  // held across a whole open, so one interface is opened once
// Built on first use; openPrinter calls it with registryMutex held.
OpenDevices& registry() {
    static OpenDevices devices;
    return devices;
}

// Upper-cases ASCII letters only, so that two spellings of one interface path that differ in case
// find the same shared device.
std::string keyOf(const std::string& path) {
    std::string key = path;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

PortPtr openPrinter(const UsbChoice& choice) {
    std::lock_guard<std::mutex> lock(registryMutex);
    const std::vector<Found> found = findInterfaces();
    // Copies just the UsbPrintInterface part of each entry, in the same order, which is what the
    // chooser takes.
    const std::vector<UsbPrintInterface> interfaces(found.begin(), found.end());
    // When both ids are negative, each is passed as -1; once either is 0 or more, both are passed
    // as given. So -2 and -2 become -1 and -1.
    const int vendorId = choice.vendorId >= 0 || choice.productId >= 0 ? choice.vendorId : -1;
    const int productId = choice.vendorId >= 0 || choice.productId >= 0 ? choice.productId : -1;
    const int index =
        chooseUsbPrintInterface(interfaces, vendorId, productId, choice.serialNumber);
    if (index < 0) return nullptr;
    const UsbPrintInterface& chosen = interfaces[static_cast<size_t>(index)];
    // The lambda refers to locals of this function, so share must run it before returning and must
    // not keep it.
    return registry().share(keyOf(chosen.path), [&] {
        FileOpener opener;
        return openUsbPrintDevice(opener, chosen.path, choice.timeoutMs,
                                  usbPrintLabel(chosen, choice.serialNumber));
    });
}

}  // namespace
}  // namespace usb

PortPtr openUsb(const UsbChoice& choice) {
    try {
        return usb::openPrinter(choice);
    } catch (const std::bad_alloc&) {
        // Building the lists and strings of the search can throw; here that becomes a recorded
        // reason and a null port.
        setLastError(TL_ERROR_OUT_OF_MEMORY, "out of memory looking for USB printers");
        return nullptr;
    }
}

std::vector<DeviceEntry> listUsbPrinters() {
    std::vector<DeviceEntry> entries;
    // The spooler is asked once, before the loop, and each interface is then looked up in the
    // result.
    const std::map<std::string, std::string> queues = usb::queuesByPort();
    for (const usb::Found& f : usb::findInterfaces()) {
        DeviceEntry e = usbEntry(f.vendorId, f.productId, f.serialNumber);
        e.manufacturer = f.manufacturer;
        e.product = f.product;
        e.path = f.path;
        e.port = f.port;
        // An interface without a spooler port, or whose port no local queue prints to, is still
        // listed, with no queue set here.
        const auto queue = f.port.empty() ? queues.end() : queues.find(f.port);
        if (queue != queues.end()) e.queue = queue->second;
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace tilloro::driver

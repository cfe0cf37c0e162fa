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
#include <cfgmgr32.h>
#include <devpkey.h>
#include <usbprint.h>
#include <winspool.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "backends.h"
#include "device_list.h"
#include "last_error.h"
#include "overlapped_win32.h"
#include "spooler_fill_win32.h"
#include "usb_interface_path.h"
#include "text_win32.h"
#include "usbprint_device.h"

namespace tilloro::driver {
namespace usb {
namespace {

static_assert(IOCTL_USBPRINT_GET_LPT_STATUS == kIoctlGetLptStatus &&
                  IOCTL_USBPRINT_GET_1284_ID == kIoctlGet1284Id,
              "the class driver's requests");
static_assert(ERROR_DEVICE_NOT_CONNECTED == kErrorDeviceNotConnected &&
                  ERROR_IO_PENDING == kErrorIoPending &&
                  ERROR_OPERATION_ABORTED == kErrorOperationAborted &&
                  ERROR_IO_INCOMPLETE == io::kErrorIoIncomplete && ERROR_NOT_READY == kErrorNotReady &&
                  ERROR_CRC == kErrorCrc && ERROR_GEN_FAILURE == kErrorGenFailure &&
                  ERROR_DEV_NOT_EXIST == kErrorDevNotExist &&
                  ERROR_DEVICE_REMOVED == kErrorDeviceRemoved,
              "the Windows error numbers the rules tell apart");

bool interfacePresent(const std::string& path);

// ---- The calls on one interface handle ----------------------------------------

class HandleCalls final : public UsbPrintCalls {
public:
    HandleCalls(HANDLE h, std::string path) : handle_(h), path_(std::move(path)) {}
    HandleCalls(const HandleCalls&) = delete;
    HandleCalls& operator=(const HandleCalls&) = delete;
    // Every transfer has ended or been abandoned by now; closing the handle
    // first lets the slots go after it.
    ~HandleCalls() override { CloseHandle(handle_); }

    // False when an event could not be made.
    bool ready() const {
        for (const OverlappedSlot& s : slots_)
            if (!s.ready()) return false;
        return true;
    }

    unsigned long write(const char* data, unsigned long length, unsigned long* done) override {
        DWORD moved = 0;
        const unsigned long started = of(Slot::Write).startWrite(handle_, data, length, &moved);
        *done = moved;
        return started;
    }
    unsigned long read(char* buffer, unsigned long length, unsigned long* done) override {
        return receive(Slot::Read, buffer, length, done, [&](OverlappedSlot& s, DWORD* moved) {
            return s.startRead(handle_, length, moved);
        });
    }
    unsigned long control(unsigned long code, void* out, unsigned long outLength,
                          unsigned long* done) override {
        return receive(Slot::Control, static_cast<char*>(out), outLength, done,
                       [&](OverlappedSlot& s, DWORD* moved) {
                           return s.startControl(handle_, code, outLength, moved);
                       });
    }
    bool wait(Slot slot, int timeoutMs) override { return of(slot).wait(timeoutMs); }
    void cancel(Slot slot) override { of(slot).cancel(handle_); }
    unsigned long finish(Slot slot, unsigned long* done) override {
        const unsigned long error = of(slot).finish(handle_, done);
        deliver(slot, *done);
        return error;
    }
    void abandon(Slot slot) override {
        destination(slot) = Destination{};
        of(slot).abandon();
    }
    bool present() override { return interfacePresent(path_); }

private:
    // Where the bytes of a running read or control request go once it ended.
    struct Destination {
        char* to = nullptr;
        unsigned long room = 0;
    };

    OverlappedSlot& of(Slot slot) { return slots_[static_cast<int>(slot)]; }
    Destination& destination(Slot slot) { return destinations_[static_cast<int>(slot)]; }

    template <class Start>
    unsigned long receive(Slot slot, char* to, unsigned long room, unsigned long* done,
                          Start start) {
        destination(slot) = Destination{to, room};
        DWORD moved = 0;
        const unsigned long started = start(of(slot), &moved);
        *done = moved;
        if (started == 0) deliver(slot, moved);
        return started;
    }
    void deliver(Slot slot, unsigned long moved) {
        Destination& d = destination(slot);
        if (d.to) std::memcpy(d.to, of(slot).data(), moved < d.room ? moved : d.room);
        d = Destination{};
    }

    const HANDLE handle_;
    const std::string path_;
    OverlappedSlot slots_[3];
    Destination destinations_[3];
};

HANDLE openInterface(const std::string& path) {
    return CreateFileW(win32::wideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

class FileOpener final : public UsbPrintOpener {
public:
    std::unique_ptr<UsbPrintCalls> open(const std::string& path, unsigned long* error) override {
        const HANDLE h = openInterface(path);
        if (h == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            return nullptr;
        }
        std::unique_ptr<HandleCalls> calls(new (std::nothrow) HandleCalls(h, path));
        if (!calls || !calls->ready()) {
            if (!calls) CloseHandle(h);
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        return calls;
    }
};

// ---- Finding the printer interfaces ----------------------------------------------

struct Found : UsbPrintNamed {
    std::string port;  // the spooler's port name, "" when it has none
};

std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    wchar_t text[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type,
                                           reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr) ||
        (type != REG_SZ && type != REG_MULTI_SZ)) {
        return std::string();
    }
    return win32::utf8FromWide(text);
}

// The description the bus reported (the USB product string), Vista and later.
std::string busReportedDescription(HDEVINFO set, SP_DEVINFO_DATA& info) {
    wchar_t text[512] = {};
    DEVPROPTYPE type = 0;
    if (!SetupDiGetDevicePropertyW(set, &info, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                   reinterpret_cast<BYTE*>(text), sizeof text - sizeof(wchar_t),
                                   nullptr, 0) ||
        type != DEVPROP_TYPE_STRING) {
        return std::string();
    }
    return win32::utf8FromWide(text);
}

std::string instanceIdOf(DEVINST node) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return std::string();
    return win32::utf8FromWide(id);
}

std::string nodeProperty(DEVINST node, ULONG property) {
    wchar_t text[512] = {};
    ULONG type = 0;
    ULONG size = sizeof text - sizeof(wchar_t);
    if (CM_Get_DevNode_Registry_PropertyW(node, property, &type, text, &size, 0) != CR_SUCCESS ||
        type != REG_SZ)
        return std::string();
    return win32::utf8FromWide(text);
}

// The parent device of the class driver's node.
void readParent(DEVINST node, UsbPrintNode& out) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) == CR_SUCCESS && parent != 0)
        out.parentInstanceId = instanceIdOf(parent);
}

// The names of the USBPRINT child of the class driver's node.
void readChild(DEVINST node, UsbPrintNode& out) {
    // Bounded, and ended by a child 0: Wine answers with that and success.
    constexpr int kMostChildren = 16;
    DEVINST child = 0;
    CONFIGRET r = CM_Get_Child(&child, node, 0);
    for (int i = 0; i < kMostChildren && r == CR_SUCCESS && child != 0;
         ++i, r = CM_Get_Sibling(&child, child, 0)) {
        const std::string id = instanceIdOf(child);
        if (id.compare(0, 9, "USBPRINT\\") != 0 && id.compare(0, 9, "usbprint\\") != 0) continue;
        out.childDescription = nodeProperty(child, CM_DRP_FRIENDLYNAME);
        if (out.childDescription.empty()) out.childDescription = nodeProperty(child, CM_DRP_DEVICEDESC);
        out.childManufacturer = nodeProperty(child, CM_DRP_MFG);
        break;
    }
}

// The printer's IEEE 1284 device id, asked of the class driver within a
// second; "" when the printer cannot be opened or does not answer. Larger
// buffers than 4 KiB fail on some systems.
std::string ask1284Id(const std::string& path) {
    constexpr DWORD kIdBuffer = 4096;
    constexpr int kAnswerMs = 1000;
    const HANDLE h = openInterface(path);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string id;
    {
        OverlappedSlot slot;
        DWORD done = 0;
        const unsigned long started =
            slot.ready() ? slot.startControl(h, IOCTL_USBPRINT_GET_1284_ID, kIdBuffer, &done)
                         : ERROR_NOT_ENOUGH_MEMORY;
        const io::TransferOutcome o = slot.complete(h, started, done, kAnswerMs);
        if (o.error == 0) id.assign(slot.data(), std::min<unsigned long>(o.done, kIdBuffer));
    }
    CloseHandle(h);
    return id;
}

// "Base Name" + "Port Number" of a registry key: "USB001"; empty when
// the key lacks them. The key is closed.
std::string portOfKey(HKEY key) {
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
        snprintf(digits, sizeof digits, "%03lu", static_cast<unsigned long>(number));
        port = win32::utf8FromWide(base) + digits;
    }
    RegCloseKey(key);
    return port;
}

// The spooler's port of the printer: in the interface's parameters, or
// (where Windows keeps them with the device) in the device's own key.
std::string spoolerPort(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data, SP_DEVINFO_DATA& info) {
    std::string port = portOfKey(SetupDiOpenDeviceInterfaceRegKey(set, &data, 0, KEY_READ));
    if (port.empty())
        port = portOfKey(SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    return port;
}

// Calls each(set, data, info, path) for every printer interface present,
// in the system's order, until it returns false.
template <class Each>
void forEachInterface(Each each) {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USBPRINT, index, &data))
            break;  // ERROR_NO_MORE_ITEMS
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<unsigned char> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, &info)) continue;
        if (!each(set, data, info, win32::utf8FromWide(detail->DevicePath))) break;
    }
    SetupDiDestroyDeviceInfoList(set);
}

// Upper-cases ASCII letters only, so that two spellings of one interface path that differ in case
// find the same shared device.
std::string keyOf(const std::string& path) {
    std::string key = path;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

bool interfacePresent(const std::string& path) {
    bool present = false;
    forEachInterface([&](HDEVINFO, SP_DEVICE_INTERFACE_DATA&, SP_DEVINFO_DATA&,
                         const std::string& listed) {
        present = keyOf(listed) == keyOf(path);
        return !present;
    });
    return present;
}

// The printer interfaces present, in the system's order; with their names
// (withNames), for which a printer may have to be asked its 1284 id.
std::vector<Found> findInterfaces(bool withNames) {
    std::vector<Found> found;
    forEachInterface([&](HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data, SP_DEVINFO_DATA& info,
                         const std::string& path) {
        UsbPrintNode node;
        node.path = path;
        wchar_t instanceId[MAX_DEVICE_ID_LEN + 1] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &info, instanceId, MAX_DEVICE_ID_LEN, nullptr))
            node.instanceId = win32::utf8FromWide(instanceId);
        readParent(info.DevInst, node);
        if (withNames) {
            readChild(info.DevInst, node);
            node.busReportedDescription = busReportedDescription(set, info);
            node.nodeManufacturer = deviceProperty(set, info, SPDRP_MFG);
            node.nodeDescription = deviceProperty(set, info, SPDRP_DEVICEDESC);
        }
        Found f;
        static_cast<UsbPrintNamed&>(f) = nameUsbPrintInterface(
            node, [&] { return withNames ? ask1284Id(path) : std::string(); });
        f.port = spoolerPort(set, data, info);
        found.push_back(std::move(f));
        return true;
    });
    return found;
}

// The print queues by port name (a queue may print to several ports,
// "USB001,USB002").
std::map<std::string, std::string> queuesByPort() {
    std::map<std::string, std::string> queues;
    DWORD count = 0;
    std::vector<unsigned char> buffer;
    // The list can grow between the call that sizes it and the one that fills it.
    if (!spooler::spoolerFill(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
            return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, data, size, needed, &count);
        }))
        return queues;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (!printers[i].pPortName || !printers[i].pPrinterName) continue;
        const std::string ports = win32::utf8FromWide(printers[i].pPortName);
        size_t from = 0;
        while (from <= ports.size()) {
            size_t comma = ports.find(',', from);
            if (comma == std::string::npos) comma = ports.size();
            std::string port = ports.substr(from, comma - from);
            while (!port.empty() && port.front() == ' ') port.erase(port.begin());
            if (!port.empty()) queues.emplace(port, win32::utf8FromWide(printers[i].pPrinterName));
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

PortPtr openPrinter(const UsbChoice& choice) {
    std::lock_guard<std::mutex> lock(registryMutex);
    const std::vector<Found> found = findInterfaces(false);
    const std::vector<UsbPrintInterface> interfaces(found.begin(), found.end());
    const int vendorId = choice.vendorId >= 0 || choice.productId >= 0 ? choice.vendorId : -1;
    const int productId = choice.vendorId >= 0 || choice.productId >= 0 ? choice.productId : -1;
    const int index =
        chooseUsbPrintInterface(interfaces, vendorId, productId, choice.serialNumber);
    if (index < 0) return nullptr;
    const UsbPrintInterface& chosen = interfaces[static_cast<size_t>(index)];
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
    const std::map<std::string, std::string> queues = usb::queuesByPort();
    for (const usb::Found& f : usb::findInterfaces(true)) {
        DeviceEntry e = usbEntry(f.vendorId, f.productId, f.serialNumber);
        e.manufacturer = f.manufacturer;
        e.product = f.product;
        e.path = f.path;
        e.port = f.port;
        const auto queue = f.port.empty() ? queues.end() : queues.find(f.port);
        if (queue != queues.end()) e.queue = queue->second;
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace tilloro::driver

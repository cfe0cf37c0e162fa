// TlOpenUriA / TlOpenUriW and TilloroAddress::open: a stream from a
// printer address (address/printer_address.h). A driver with the address
// entries opens the address itself (connection/address_stream.h). For any
// other driver the address picks the transport and the stream class;
// settings that the twenty entries cannot carry (line settings, timeouts,
// a USB serial number) go through the driver's optional entries, and an
// address that needs one the driver lacks fails with
// TL_ERROR_MISSING_ENTRY rather than being opened without it. That
// per-transport path (kEntryOpens) serves drivers without the address
// entries and is not extended: an address of any other kind (unix:) opens
// through the address entries only, and fails with TL_ERROR_MISSING_ENTRY
// on a driver without them.
#include <chrono>
#include <vector>
#include <string>

#include "resolve_within.h"
#include "../connection/address_stream.h"
#include "text.h"
#include "../stream/stream_access.h"
#include "flat_support.h"
#include "printer_address.h"
#include "printer_description.h"

namespace {

using namespace tilloro::flat;
using tilloro::address::Kind;
using tilloro::address::PrinterAddress;

constexpr int kDefaultTimeoutMs = 5000;

StreamHandle openNetwork(const PrinterAddress& a) {
    const int timeoutMs = a.timeoutMs > 0 ? a.timeoutMs : kDefaultTimeoutMs;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> addresses;
    if (tilloro::address::hasNumericHost(a.host)) {
        addresses.push_back(a.host);
    } else {
        bool timedOut = false;
        const tilloro::platform::Resolved found =
            tilloro::address::resolveWithin(a.host, timeoutMs, timedOut);
        if (timedOut) {
            setError(TL_ERROR_TIMED_OUT, "looking up printer host " + a.host + " took longer than " +
                                             std::to_string(timeoutMs) + " ms");
            return nullptr;
        }
        if (found.addresses.empty()) {
            setError(found.notFound ? TL_ERROR_NOT_FOUND : TL_ERROR_UNREACHABLE,
                     "cannot find printer host " + a.host + ": " + found.error +
                         " (check the name, or give its IP address)");
            return nullptr;
        }
        addresses = found.addresses;
    }
    const auto port = static_cast<unsigned short>(a.port);
    bool tried = false;  // the thread's error is this call's only once it tried
    for (const std::string& numeric : addresses) {
        const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        const int left = timeoutMs - static_cast<int>(used);
        if (left <= 0) {
            if (!tried || lastError() == TL_ERROR_NONE)
                setError(TL_ERROR_TIMED_OUT, "connecting to printer host " + a.host + " took longer than " +
                                                 std::to_string(timeoutMs) + " ms");
            return nullptr;
        }
        const std::string what =
            numeric == a.host ? networkPrinter(a.host.c_str(), port)
                              : networkPrinter(a.host.c_str(), port) + " (" + numeric + ")";
        StreamHandle stream = openStream<TilloroNet>([&](TilloroNet& s) {
            tilloro::StreamAccess::openNetworkAs(s, numeric.c_str(), port, left, what);
        });
        if (stream) return stream;
        tried = true;
    }
    return nullptr;
}

StreamHandle openSerial(const PrinterAddress& a) {
    const bool extended =
        (a.dataBits | a.parity | a.stopBits | a.flowControl | a.timeoutMs) != 0;
    if (!extended)
        return openStream<TilloroCom>([&](TilloroCom& s) { s.open(a.device.c_str(), a.baudRate); });
    return openStream<TilloroCom>([&](TilloroCom& s) {
        tilloro::StreamAccess::openSerialEx(s, a.device.c_str(), a.baudRate, a.dataBits, a.parity,
                                            a.stopBits, a.flowControl, a.timeoutMs);
    });
}

StreamHandle openParallel(const PrinterAddress& a) {
    if (a.timeoutMs == 0)
        return openStream<TilloroLpt>([&](TilloroLpt& s) { s.open(a.device.c_str()); });
    return openStream<TilloroLpt>([&](TilloroLpt& s) {
        tilloro::StreamAccess::openParallelEx(s, a.device.c_str(), a.timeoutMs);
    });
}

StreamHandle openUsb(const PrinterAddress& a) {
    if (a.serialNumber.empty() && a.timeoutMs == 0) {
        if (a.vendorId >= 0)
            return openStream<TilloroUsb>([&](TilloroUsb& s) { s.open(a.vendorId, a.productId); });
        return openStream<TilloroUsb>([](TilloroUsb& s) { s.open(); });
    }
    return openStream<TilloroUsb>([&](TilloroUsb& s) {
        tilloro::StreamAccess::openUsbEx(s, a.vendorId, a.productId, a.serialNumber.c_str(),
                                         a.timeoutMs);
    });
}

StreamHandle openQueueAddress(const PrinterAddress& a) { return openQueue(a.queueName, a.timeoutMs); }

// The per-transport opens, over the twenty entries and the optional ones
// beside them, of the five kinds of address that existed before the
// address entries. Any other kind opens through the address entries only.
struct EntryOpen {
    Kind kind;
    StreamHandle (*open)(const PrinterAddress& address);
};
constexpr EntryOpen kEntryOpens[] = {
    {Kind::Network, &openNetwork}, {Kind::Serial, &openSerial}, {Kind::Parallel, &openParallel},
    {Kind::Usb, &openUsb},         {Kind::Queue, &openQueueAddress},
};

const EntryOpen* entryOpenOf(Kind kind) {
    for (const EntryOpen& e : kEntryOpens)
        if (e.kind == kind) return &e;
    return nullptr;
}

// Through the driver's address entries: the address as it was written, in
// UTF-8.
StreamHandle openByAddress(const char* uri, bool utf8, Kind kind) {
    std::string address;
    if (!utf8 && !tilloro::platform::driverTextToUtf8(uri, address)) {
        setError(TL_ERROR_BAD_ARGUMENT, std::string("the printer address \"") + uri +
                                            "\" is not text of the system's code page");
        return nullptr;
    }
    if (utf8) address = uri;
    return openStream<tilloro::AddressStream>(
        [&](tilloro::AddressStream& s) { s.open(address, tilloro::address::transportNumber(kind)); });
}

// A port name from a wide (UTF-8) address in the text the driver's 8-bit
// port entries take; false, with the error set, when it cannot be written
// so (on Windows: a character the ANSI code page lacks).
bool portNameForDriver(PrinterAddress& a) {
    std::string converted;
    if (!tilloro::platform::utf8ToDriverText(a.device, converted)) {
        setError(TL_ERROR_BAD_ARGUMENT, "the port name \"" + a.device +
                                            "\" has characters that the printer driver's port "
                                            "entries cannot take (the system's ANSI code page "
                                            "lacks them)");
        return false;
    }
    a.device = converted;
    return true;
}

// The first setting of the address that only the driver's address entries
// carry ("OpenAddress"), or nullptr when the per-transport entries can
// open it as written.
const char* needsAddressEntries(const PrinterAddress& a) {
    if (a.hangUpOnClose) return "hupcl";
    if (!a.usbPort.empty()) return "port";
    if (a.usbInterface >= 0) return "interface";
    if (a.waitMs) return "wait";
    if (a.rawToEverywhere) return "everywhere";
    return nullptr;
}

// uri is UTF-8 when it came from TlOpenUriW, else the 8-bit text of the A
// functions.
StreamHandle openUri(const char* uri, bool utf8 = false) noexcept {
    try {
        if (!uri) {
            setError(TL_ERROR_BAD_ARGUMENT, "the printer address is NULL");
            return nullptr;
        }
        PrinterAddress address;
        std::string why;
        if (!tilloro::address::parse(uri, address, why)) {
            setError(TL_ERROR_BAD_ARGUMENT, why);
            debugLogFailure("open %s failed: %s", uri, why.c_str());
            return nullptr;
        }
        // As a stream's construction would: the driver decides the path.
        if (!tilloro::driverBound()) tilloro::bindDefaultDriver();
        // Host names are looked up here, as for every driver (the address
        // entries take numeric hosts), and each address found is tried.
        const bool named = address.kind == Kind::Network && !tilloro::address::hasNumericHost(address.host);
        if (!named && tilloro::driverOpensAddresses())
            return openByAddress(uri, utf8, address.kind);
        const EntryOpen* perTransport = entryOpenOf(address.kind);
        if (!perTransport) {
            setError(TL_ERROR_MISSING_ENTRY, "cannot open " + tilloro::address::describe(address) +
                                                 ": the printer driver library " + tilloro::boundDriverName() +
                                                 " has no \"OpenAddress\" entry, which opens it");
            return nullptr;
        }
        // Never opened without a setting it asks for.
        if (const char* setting = needsAddressEntries(address)) {
            setError(TL_ERROR_MISSING_ENTRY, "cannot open " + tilloro::address::describe(address) +
                                                 " with \"" + setting + "=\": the printer driver library " +
                                                 tilloro::boundDriverName() + " has no \"OpenAddress\" entry");
            return nullptr;
        }
        const bool port = address.kind == Kind::Serial || address.kind == Kind::Parallel;
        if (utf8 && port && !portNameForDriver(address)) return nullptr;
        return perTransport->open(address);
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return nullptr;
    }
}

StreamHandle openWideUri(const wchar_t* uri) noexcept {
    try {
        if (!uri) return openUri(nullptr);
        // UTF-8 throughout, as TlOpenUriA's text is on Linux: a name the
        // ANSI code page lacks is not lost, and what is no text is refused
        // rather than read as "?".
        std::string converted;
        std::string why;
        if (!tilloro::platform::toUtf8(uri, converted, why)) {
            setError(TL_ERROR_BAD_ARGUMENT, "the printer address \"" + text(uri) +
                                                "\" is not valid text (" + why + ")");
            return nullptr;
        }
        return openUri(converted.c_str(), true);
    } catch (...) {
        setError(TL_ERROR_OUT_OF_MEMORY, std::string());
        return nullptr;
    }
}

}  // namespace

extern "C" {

StreamHandle TILLORO_CALL TlOpenUriA(const char* uri) { return openUri(uri); }

StreamHandle TILLORO_CALL TlOpenUriW(const wchar_t* uri) { return openWideUri(uri); }

}  // extern "C"

std::unique_ptr<TilloroStream> TilloroAddress::open(const char* address) {
    return std::unique_ptr<TilloroStream>(openUri(address));
}

std::unique_ptr<TilloroStream> TilloroAddress::open(const wchar_t* address) {
    return std::unique_ptr<TilloroStream>(openWideUri(address));
}

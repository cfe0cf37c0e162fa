// Printer addresses from the other side: any address that names a printer
// (names of any bytes but control characters, numbers in their ranges)
// formats to text that parses back as the same printer, with its host,
// device, queue name and serial number byte for byte, and formats again to
// the same text. So every character that needs a percent-escape gets one.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <initializer_list>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "address_compare.h"
#include "ipv4_text.h"
#include "printer_address.h"
#include "transports.h"

using tilloro::address::Kind;
using tilloro::address::PrinterAddress;

namespace {

// A name the parser must take: not empty, and without control characters
// (nor, in a host, spaces, "/" or "@"), which it refuses by design.
std::string name(FuzzedDataProvider& in, bool host) {
    std::string s = in.ConsumeRandomLengthString(64);
    for (char& c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || (host && (u == ' ' || c == '/' || c == '@'))) c = '_';
    }
    return s.empty() ? "p" : s;
}

// A host as the parser reads it: a numeric IPv4 form only as its dotted
// quad (the others are refused by design).
std::string hostName(FuzzedDataProvider& in) {
    std::string host = name(in, true);
    std::string canonical;
    if (host.find(':') == std::string::npos && tilloro::ipv4::looksNumeric(host))
        return tilloro::ipv4::canonical(host, canonical) ? canonical : "h" + host;
    return host;
}

template <class T>
T pick(FuzzedDataProvider& in, std::initializer_list<T> values) {
    return *(values.begin() + in.ConsumeIntegralInRange<size_t>(0, values.size() - 1));
}

// The fields each kind of address has, filled as the parser would take
// them; one filler per transport (transports.h), so a transport added
// without one stops the fuzzer at its first input.
void network(FuzzedDataProvider& in, PrinterAddress& a) {
    a.host = hostName(in);
    a.port = in.ConsumeIntegralInRange<unsigned>(1, 65535);
}

void serial(FuzzedDataProvider& in, PrinterAddress& a) {
    a.device = name(in, false);
    a.baudRate = in.ConsumeIntegralInRange<int>(1, 100000000);
    a.dataBits = pick(in, {0, 7, 8});
    a.parity = pick<int>(in, {0, 'N', 'E', 'O'});
    a.stopBits = pick(in, {0, 1, 2});
    a.flowControl = pick<int>(in, {0, 'N', 'R', 'D', 'X'});
}

void device(FuzzedDataProvider& in, PrinterAddress& a) { a.device = name(in, false); }

void usb(FuzzedDataProvider& in, PrinterAddress& a) {
    if (in.ConsumeBool()) {
        a.vendorId = in.ConsumeIntegralInRange<int>(0, 0xFFFF);
        a.productId = in.ConsumeIntegralInRange<int>(0, 0xFFFF);
    }
    if (in.ConsumeBool()) a.serialNumber = name(in, false);
}

void queue(FuzzedDataProvider& in, PrinterAddress& a) { a.queueName = name(in, false); }

struct Filler {
    Kind kind;
    void (*fill)(FuzzedDataProvider& in, PrinterAddress& a);
};
constexpr Filler kFillers[] = {
    {Kind::Network, &network}, {Kind::Serial, &serial}, {Kind::Parallel, &device},
    {Kind::Usb, &usb},         {Kind::Queue, &queue},   {Kind::Unix, &device},
};

PrinterAddress address(FuzzedDataProvider& in) {
    const auto& rows = tilloro::address::transports();
    PrinterAddress a;
    a.kind = rows[in.ConsumeIntegralInRange<size_t>(0, rows.size() - 1)].kind;
    const Filler* filler = nullptr;
    for (const Filler& f : kFillers)
        if (f.kind == a.kind) filler = &f;
    if (!filler) {
        std::fprintf(stderr, "no filler for the transport \"%s\"\n",
                     tilloro::address::descriptorOf(a.kind).scheme);
        std::abort();
    }
    filler->fill(in, a);
    if (in.ConsumeBool()) a.timeoutMs = in.ConsumeIntegralInRange<int>(1, INT_MAX);
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const PrinterAddress a = address(in);
    const std::string text = tilloro::address::format(a);
    PrinterAddress back;
    std::string error;
    if (!tilloro::address::parse(text, back, error)) {
        std::fprintf(stderr, "\"%s\" does not parse: %s\n", text.c_str(), error.c_str());
        std::abort();
    }
    if (!fuzzing::sameAddress(a, back) || tilloro::address::format(back) != text) {
        std::fprintf(stderr, "\"%s\" reads back as another address (\"%s\")\n", text.c_str(),
                     tilloro::address::format(back).c_str());
        std::abort();
    }
    return 0;
}

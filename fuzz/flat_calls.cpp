// Every flat function of the export list with hostile arguments (see
// flat_calls.h). Each list entry becomes a caller that makes its arguments
// one by one, calls it and keeps or releases what it returns.
#include "flat_calls.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <tuple>
#include <type_traits>

#include "contract_driver.h"
#include "flat_exports.h"

namespace flatfuzz {

void broken(const char* promise) {
    std::fprintf(stderr, "flat API promise broken: %s\n", promise);
    std::abort();
}

void check(bool holds, const char* promise) {
    if (!holds) broken(promise);
}

namespace {

constexpr int kLargestBuffer = 512;

// The parameter names of a list entry, from its parameter list as written:
// "(StreamHandle stream, char* buffer, int length)" gives stream, buffer
// and length; "(void)" none.
std::vector<std::string> parameterNames(const std::string& parameters) {
    std::vector<std::string> names;
    if (parameters == "(void)") return names;
    size_t end = 0;
    while ((end = parameters.find_first_of(",)", end)) != std::string::npos) {
        size_t start = end;
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(parameters[start - 1])) ||
                             parameters[start - 1] == '_'))
            --start;
        names.push_back(parameters.substr(start, end - start));
        ++end;
    }
    return names;
}

// One call being made: its input, the parameter names, and what its
// arguments point to until it returns.
struct Call {
    FuzzedDataProvider& in;
    Made& made;
    const std::vector<std::string>* names = nullptr;
    size_t next = 0;     // the parameter made next
    int bufferSize = -1;  // of the last buffer made, for the length after it
    std::deque<std::string> texts;
    std::deque<std::wstring> wideTexts;
    std::deque<std::vector<char>> buffers;
    TlPrinterStatus status{};
    size_t picked = 0;  // the index in made of the handle, list or monitor passed
    bool pickedOne = false;
};

template <class T>
struct Tag {};

bool oneIn8(Call& c) { return c.in.ConsumeIntegralInRange(0, 7) == 0; }

// Bytes to write or room to read into, of a size the next "length" or
// "size" parameter stays within (NULL may come with any length).
char* buffer(Call& c) {
    if (oneIn8(c)) {
        c.bufferSize = kLargestBuffer;
        return nullptr;
    }
    const int size = c.in.ConsumeIntegralInRange(0, kLargestBuffer);
    std::vector<char>& bytes = c.buffers.emplace_back(static_cast<size_t>(size) + 1, 'w');
    c.in.ConsumeData(bytes.data(), static_cast<size_t>(size));
    c.bufferSize = size;
    return bytes.data();
}

// Any text, or now and then a network range as TlProbeNetwork takes one:
// one too large (/19), or of up to 254 hosts, all opened through the
// contract driver (the largest it takes, 4094, would make an input of many
// probes run for seconds).
const char* text(Call& c, const std::string& name) {
    if (oneIn8(c)) return nullptr;
    if (name == "directory") return nullptr;  // a spool would write files wherever the text names
    if (name == "range" && c.in.ConsumeBool()) {
        const int prefix = oneIn8(c) ? 19 : c.in.ConsumeIntegralInRange(24, 32);
        char range[32];
        std::snprintf(range, sizeof range, "%u.%u.%u.%u/%d", c.in.ConsumeIntegral<unsigned char>(),
                      c.in.ConsumeIntegral<unsigned char>(), c.in.ConsumeIntegral<unsigned char>(),
                      c.in.ConsumeIntegral<unsigned char>(), prefix);
        return c.texts.emplace_back(range).c_str();
    }
    return c.texts.emplace_back(c.in.ConsumeRandomLengthString(64)).c_str();
}

const wchar_t* wideText(Call& c) {
    if (oneIn8(c)) return nullptr;
    std::wstring& text = c.wideTexts.emplace_back();
    const size_t n = c.in.ConsumeIntegralInRange<size_t>(0, 32);
    for (size_t i = 0; i < n; ++i) {
        const auto ch = static_cast<wchar_t>(c.in.ConsumeIntegral<unsigned>());
        if (ch == 0) break;
        text.push_back(ch);
    }
    return text.c_str();
}

// One of what earlier calls made, or NULL.
template <class T>
T pick(Call& c, const std::vector<T>& pool) {
    if (pool.empty() || oneIn8(c)) return nullptr;
    c.picked = c.in.ConsumeIntegralInRange<size_t>(0, pool.size() - 1);
    c.pickedOne = true;
    return pool[c.picked];
}

void TILLORO_CALL onEvent(int, const TlUsbDeviceInfo* device, void*) {
    if (device) (void)(std::strlen(device->serialNumber) + std::strlen(device->path));
}

void TILLORO_CALL onLine(int, const char* line, void*) { (void)std::strlen(line); }

// One argument, by its parameter's type and name. A timeout is kept short:
// the contract driver answers at once, so a wait runs its whole time.
int argument(Call& c, const std::string& name, Tag<int>) {
    if (name.compare(0, 7, "timeout") == 0) return c.in.ConsumeIntegralInRange(-2, 5);
    if ((name == "length" || name == "size") && c.bufferSize >= 0)
        return c.in.ConsumeIntegralInRange(-2, c.bufferSize);
    return c.in.ConsumeIntegral<int>();
}
unsigned short argument(Call& c, const std::string&, Tag<unsigned short>) {
    return c.in.ConsumeIntegral<unsigned short>();
}
unsigned char argument(Call& c, const std::string&, Tag<unsigned char>) {
    return c.in.ConsumeIntegral<unsigned char>();
}
const char* argument(Call& c, const std::string& name, Tag<const char*>) {
    return name == "data" || name == "buffer" ? buffer(c) : text(c, name);
}
char* argument(Call& c, const std::string& name, Tag<char*>) {
    if (name != "id") return buffer(c);
    std::vector<char>& id = c.buffers.emplace_back(32, 'i');  // a job id is written into 32 bytes
    return oneIn8(c) ? nullptr : id.data();
}
const void* argument(Call& c, const std::string&, Tag<const void*>) { return buffer(c); }
// No spool is ever opened (no directory is given): every spool function
// meets NULL.
TlSpool* argument(Call&, const std::string&, Tag<TlSpool*>) { return nullptr; }
const wchar_t* argument(Call& c, const std::string&, Tag<const wchar_t*>) { return wideText(c); }
StreamHandle argument(Call& c, const std::string&, Tag<StreamHandle>) {
    if (c.made.streams.empty() || oneIn8(c)) return nullptr;
    c.picked = c.in.ConsumeIntegralInRange<size_t>(0, c.made.streams.size() - 1);
    c.pickedOne = true;
    return c.made.streams[c.picked].stream;
}
TlPrinterList* argument(Call& c, const std::string&, Tag<TlPrinterList*>) {
    return pick(c, c.made.lists);
}
const TlPrinterList* argument(Call& c, const std::string&, Tag<const TlPrinterList*>) {
    return pick(c, c.made.lists);
}
TlHotplug* argument(Call& c, const std::string&, Tag<TlHotplug*>) { return pick(c, c.made.monitors); }
TlPrinterStatus* argument(Call& c, const std::string&, Tag<TlPrinterStatus*>) {
    return oneIn8(c) ? nullptr : &c.status;
}
TlHotplugCallback argument(Call& c, const std::string&, Tag<TlHotplugCallback>) {
    return oneIn8(c) ? nullptr : &onEvent;
}
// No watch is ever started (its callback is always NULL): TlUnwatchStatus
// meets NULL.
TlStatusCallback argument(Call&, const std::string&, Tag<TlStatusCallback>) { return nullptr; }
TlStatusWatch* argument(Call&, const std::string&, Tag<TlStatusWatch*>) { return nullptr; }
TlLogCallback argument(Call& c, const std::string&, Tag<TlLogCallback>) {
    return oneIn8(c) ? nullptr : &onLine;
}
void* argument(Call&, const std::string&, Tag<void*>) { return nullptr; }

template <class T>
T nextArgument(Call& c) {
    const std::string& name = c.names->at(c.next++);
    return argument(c, name, Tag<T>{});
}

// The driver handles open, per transport.
using Handles = std::array<int, 5>;
Handles openHandles() {
    Handles handles{};
    for (int transport = 1; transport <= 4; ++transport)
        handles[static_cast<size_t>(transport)] = ContractOpenHandlesOf(transport);
    return handles;
}

// What a call returned.
void took(Call&, int, const Handles&) {}
void took(Call&, const char* text, const Handles&) {
    if (text) (void)std::strlen(text);
}
void took(Call& c, StreamHandle stream, const Handles& before) {
    const Handles after = openHandles();
    int added = 0;
    int transports = 0;
    Kind kind = Kind::Network;
    for (int transport = 1; transport <= 4; ++transport) {
        const int grew = after[static_cast<size_t>(transport)] - before[static_cast<size_t>(transport)];
        if (grew == 0) continue;
        added += grew;
        ++transports;
        kind = static_cast<Kind>(transport);
    }
    if (!stream) {
        check(added == 0, "an open that fails leaves no driver handle behind");
        return;
    }
    check(transports == 1 && added > 0, "a stream holds the handles of one transport");
    c.made.streams.push_back({stream, kind, added});
}
void took(Call& c, TlPrinterList* list, const Handles&) {
    if (!list) return;
    check(TlPrinterCount(list) >= 0, "a list counts its printers");
    c.made.lists.push_back(list);
}
void took(Call&, TlSpool* spool, const Handles&) {
    check(spool == nullptr, "a spool opens only in a directory");
}
void took(Call&, TlStatusWatch* watch, const Handles&) {
    check(watch == nullptr, "a watch starts only with a callback");
}
void took(Call& c, TlHotplug* monitor, const Handles&) {
    if (monitor) c.made.monitors.push_back(monitor);
}

// A function that returns nothing and takes only a stream, list or monitor
// releases it (TlClose, TlAbandon, TlFreePrinterList, TlHotplugStop).
template <class T>
void released(Call& c, std::vector<T>& pool) {
    if (c.pickedOne) pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(c.picked));
}
void release(Call& c, Tag<StreamHandle>) { released(c, c.made.streams); }
void release(Call& c, Tag<TlPrinterList*>) { released(c, c.made.lists); }
void release(Call& c, Tag<TlHotplug*>) { released(c, c.made.monitors); }
template <class T>
void release(Call&, Tag<T>) {}

template <class R, class... A>
void callWith(R(TILLORO_CALL* function)(A...), const std::vector<std::string>& names, Call& c) {
    check(names.size() == sizeof...(A), "the list names every parameter");
    c.names = &names;
    std::tuple<A...> arguments{nextArgument<A>(c)...};  // made in order
    const Handles before = openHandles();
    if constexpr (std::is_void<R>::value) {
        std::apply(function, arguments);
        if constexpr (sizeof...(A) == 1) release(c, Tag<A...>{});
    } else {
        took(c, std::apply(function, arguments), before);
    }
}

using Caller = void (*)(Call&);

// One caller per list entry; the parameter names are read once.
#define FLAT_CALLER(name, result, parameters, arguments, convention)                   \
    [](Call& c) {                                                                      \
        static const std::vector<std::string> names = parameterNames(#parameters);     \
        callWith(&name, names, c);                                                     \
    },
const Caller callers[] = {TILLORO_FLAT_FUNCTIONS(FLAT_CALLER)};
#undef FLAT_CALLER

}  // namespace

void callAnyFlatFunction(FuzzedDataProvider& in, Made& made) {
    constexpr size_t count = sizeof callers / sizeof callers[0];
    Call call{in, made, nullptr, 0, -1, {}, {}, {}, {}, 0, false};
    callers[in.ConsumeIntegralInRange<size_t>(0, count - 1)](call);
}

void releaseAll(Made& made) {
    for (const Open& open : made.streams) TlClose(open.stream);
    for (TlPrinterList* list : made.lists) TlFreePrinterList(list);
    for (TlHotplug* monitor : made.monitors) TlHotplugStop(monitor);
    made = Made{};
    TlSetLogCallback(nullptr, TL_LOG_ERROR, nullptr);
}

}  // namespace flatfuzz

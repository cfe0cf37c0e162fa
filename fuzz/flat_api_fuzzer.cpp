// Sequences of flat-API calls against the contract-checking driver.
//
// Each input is a program: a list of operations (open any transport with
// any arguments, read, write, close, initialise again, or any function of
// the export list: flat_calls.h) interleaved with the driver's answers. After every operation the fuzzer checks what the flat
// functions promise their callers: an open returns a stream exactly when
// the driver's open(s) succeeded and leaves no handle behind otherwise; a
// read or write returns the driver's count unchanged (a USB stream refuses
// a null buffer or a length <= 0 with 0 without calling the driver); the
// network service runs exactly while a network stream exists. At the end
// every stream is closed, every list freed and every monitor stopped, and
// no handle may remain open.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TilloroApi.h"
#include "contract_driver.h"
#include "flat_calls.h"

namespace {

using flatfuzz::check;
using flatfuzz::Kind;
using flatfuzz::Open;

// The oracle takes no argument, so it reaches the current input through this pointer. Operations
// and driver answers draw from the same provider, so an answer shifts what the following draws
// read.
FuzzedDataProvider* input = nullptr;

// Outside a running input there is nothing to draw from, and the driver gets 0.
unsigned oracle() { return input != nullptr ? input->ConsumeIntegral<unsigned>() : 0; }

std::string text(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(64); }

// Yields up to 32 arbitrary wide characters, not necessarily valid text, so the conversions behind
// the wide functions meet malformed names too.
std::wstring wideText(FuzzedDataProvider& in) {
    std::wstring result;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, 32);
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = static_cast<wchar_t>(in.ConsumeIntegral<unsigned>());
        // A zero would end the text for the callee anyway. An exhausted input also yields 0, so
        // the loop stops there.
        if (c == 0) break;
        result.push_back(c);
    }
    return result;
}

// Checks the result of one open; keeps the stream if there is one.
void opened(StreamHandle stream, Kind kind, std::vector<Open>& streams) {
    int results[4] = {};
    const int n = ContractOpenResults(results, 4);
    const int expected = kind == Kind::Usb ? 2 : 1;
    check(n == expected, "an open calls the driver's open once (USB: twice)");
    bool ok = true;
    for (int i = 0; i < n; ++i) ok = ok && results[i] >= 0;
    check((stream != nullptr) == ok, "an open returns a stream exactly when the driver opened");
    if (stream != nullptr) streams.push_back({stream, kind, expected});
}

size_t handlesOf(const std::vector<Open>& streams) {
    size_t n = 0;
    for (const Open& s : streams) n += static_cast<size_t>(s.handles);
    return n;
}

bool anyNetwork(const std::vector<Open>& streams) {
    for (const Open& s : streams)
        if (s.kind == Kind::Network) return true;
    return false;
}

void transfer(FuzzedDataProvider& in, std::vector<Open>& streams, bool write) {
    const bool none = streams.empty() || in.ConsumeBool();
    const Open target = none ? Open{nullptr, Kind::Network, 0}
                             : streams[in.ConsumeIntegralInRange<size_t>(0, streams.size() - 1)];
    const bool nullBuffer = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    int length = in.ConsumeIntegralInRange<int>(-2, 512);
    std::vector<char> buffer(length > 0 ? static_cast<size_t>(length) : 0, 'w');
    char* data = nullBuffer ? nullptr : buffer.data();
    if (!nullBuffer && length > 0) {
        std::string bytes = in.ConsumeBytesAsString(static_cast<size_t>(length));
        bytes.copy(data, bytes.size());
    }
    const int result = write ? TlWrite(target.stream, data, length)
                             : TlRead(target.stream, data, length);
    int called = 0;
    const int driverResult = ContractLastTransfer(&called);
    if (target.stream == nullptr) {
        check(result == 0 && !called, "a null stream transfers nothing and returns 0");
    } else if (target.kind == Kind::Usb && (data == nullptr || length <= 0)) {
        check(result == 0 && !called, "a USB stream refuses an empty transfer with 0");
    } else {
        check(called, "a transfer reaches the driver");
        check(result == driverResult, "a transfer returns the driver's count unchanged");
    }
}

void closeOne(FuzzedDataProvider& in, std::vector<Open>& streams) {
    if (streams.empty()) {
        // With nothing open, closing null must have no effect; the handle and service checks in
        // step confirm it.
        TlClose(nullptr);
        return;
    }
    const size_t i = in.ConsumeIntegralInRange<size_t>(0, streams.size() - 1);
    TlClose(streams[i].stream);
    // The handle is invalid once closed, so its entry goes at once and no later step can pick it.
    streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
}

void step(FuzzedDataProvider& in, flatfuzz::Made& made) {
    std::vector<Open>& streams = made.streams;
    ContractBeginOperation();
    switch (in.ConsumeIntegralInRange<int>(0, 20)) {
    case 0: {
        const std::string port = text(in);
        opened(TlOpenCom2(in.ConsumeBool() ? nullptr : port.c_str(), in.ConsumeIntegral<int>()),
               Kind::Serial, streams);
        break;
    }
    case 1: {
        const std::wstring port = wideText(in);
        opened(TlOpenCom(port.c_str(), in.ConsumeIntegral<int>()), Kind::Serial, streams);
        break;
    }
    case 2: {
        const std::string port = text(in);
        opened(TlOpenLpt2(in.ConsumeBool() ? nullptr : port.c_str()), Kind::Parallel, streams);
        break;
    }
    case 3: {
        const std::wstring port = wideText(in);
        opened(TlOpenLpt(in.ConsumeBool() ? nullptr : port.c_str()), Kind::Parallel, streams);
        break;
    }
    case 4: {
        const std::string ip = text(in);
        opened(TlOpenNet(ip.c_str()), Kind::Network, streams);
        break;
    }
    case 5: {
        const std::string ip = text(in);
        opened(TlOpenNet2(ip.c_str(), in.ConsumeIntegral<unsigned short>()), Kind::Network,
               streams);
        break;
    }
    case 6: {
        const std::string ip = text(in);
        const auto port = in.ConsumeIntegral<unsigned short>();
        opened(TlOpenNet3(in.ConsumeBool() ? nullptr : ip.c_str(), port,
                          in.ConsumeIntegral<int>()),
               Kind::Network, streams);
        break;
    }
    case 7:
        opened(TlOpenUsb(), Kind::Usb, streams);
        break;
    case 8: {
        const auto vendor = in.ConsumeIntegral<unsigned short>();
        opened(TlOpenUsbById(vendor, in.ConsumeIntegral<unsigned short>()), Kind::Usb, streams);
        break;
    }
    case 9:
        transfer(in, streams, true);
        break;
    case 10:
        transfer(in, streams, false);
        break;
    case 11:
        closeOne(in, streams);
        break;
    case 12: {
        const std::string path = text(in);
        check(TlApiInitA(in.ConsumeBool() ? nullptr : path.c_str()) == 1,
              "initialising again keeps the bound driver");
        break;
    }
    case 13: {
        const std::wstring path = wideText(in);
        check(TlApiInitW(path.c_str()) == 1, "initialising again keeps the bound driver");
        break;
    }
    default:
        flatfuzz::callAnyFlatFunction(in, made);
        break;
    }
    check(static_cast<size_t>(ContractOpenHandles()) == handlesOf(streams),
          "the driver holds exactly the handles of the open streams");
    check((ContractServiceStarted() != 0) == anyNetwork(streams),
          "the network service runs exactly while a network stream exists");
}

}  // namespace

// Runs once before the first input. The driver must be bound here, because an open made earlier
// would bind the default library, and a binding lasts for the whole process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (TlApiInitA(TILLORO_CONTRACT_DRIVER) != 1) {
        std::fprintf(stderr, "cannot bind %s\n", TILLORO_CONTRACT_DRIVER);
        std::abort();
    }
    ContractSetOracle(&oracle);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    input = &in;
    flatfuzz::Made made;
    for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) step(in, made);
    flatfuzz::releaseAll(made);
    input = nullptr;
    check(ContractOpenHandles() == 0, "closing every stream leaves no handle open");
    check(ContractServiceStarted() == 0, "the network service stops with the last stream");
    return 0;
}

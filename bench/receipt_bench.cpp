// The receipt library: composing the sample receipt, and turning a
// 576-dot-wide photo into 1-bit raster commands, each beside the cost of
// writing the result to a printer on 127.0.0.1 through TilloroEx.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TilloroApi.h"
#include "TilloroReceipt.h"
#include "sample_builder.h"

namespace {

// A grey 576 x 720 picture with smooth shading and fine detail, like a
// photo, the same every run.
std::vector<unsigned char> photo(int width, int height) {
    std::vector<unsigned char> grey(static_cast<size_t>(width) * height);
    unsigned seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const double shade = 128 + 90 * std::sin(x / 47.0) * std::cos(y / 31.0) + ((seed >> 16) % 33) - 16;
            grey[static_cast<size_t>(y) * width + x] = static_cast<unsigned char>(std::fmin(255, std::fmax(0, shade)));
        }
    }
    return grey;
}

// A printer on 127.0.0.1 that reads whatever comes, one connection after
// another, until the process ends.
class LoopbackPrinter {
public:
    LoopbackPrinter() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        std::thread([fd = listener_] {
            char buffer[65536];
            for (int client; (client = accept(fd, nullptr, nullptr)) >= 0; close(client))
                while (read(client, buffer, sizeof buffer) > 0) {
                }
        }).detach();
    }
    unsigned short port() const { return port_; }

private:
    int listener_ = -1;
    unsigned short port_ = 0;
};

void writeToPrinter(benchmark::State& state, const std::string& job) {
    static LoopbackPrinter printer;
    TlApiInitA(BENCH_DRIVER_FILE);
    StreamHandle stream = TlOpenNet2("127.0.0.1", printer.port());
    if (!stream) {
        state.SkipWithError("cannot open the loopback printer");
        return;
    }
    for (auto _ : state) {
        if (TlWrite(stream, job.data(), static_cast<int>(job.size())) != static_cast<int>(job.size()))
            state.SkipWithError("short write");
    }
    TlClose(stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * job.size()));
}

void BM_ComposeSampleReceipt(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tilloro::sample::composeSampleReceipt(BENCH_LOGO_FILE).bytes());
}
BENCHMARK(BM_ComposeSampleReceipt);

void BM_WriteSampleReceipt(benchmark::State& state) {
    writeToPrinter(state, tilloro::sample::composeSampleReceipt(BENCH_LOGO_FILE).bytes());
}
BENCHMARK(BM_WriteSampleReceipt);

// state.range(0): TL_DITHER_...
void BM_Photo576To1Bit(benchmark::State& state) {
    const std::vector<unsigned char> grey = photo(576, 720);
    for (auto _ : state) {
        TilloroReceipt r;
        r.imageGray(grey.data(), 576, 720, 576, 0, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(r.bytes());
    }
}
BENCHMARK(BM_Photo576To1Bit)->Arg(TL_DITHER_THRESHOLD)->Arg(TL_DITHER_FLOYD_STEINBERG)->Arg(TL_DITHER_ATKINSON)
    ->Arg(TL_DITHER_ORDERED);

void BM_WritePhoto(benchmark::State& state) {
    const std::vector<unsigned char> grey = photo(576, 720);
    TilloroReceipt r;
    r.imageGray(grey.data(), 576, 720, 576, 0, TL_DITHER_FLOYD_STEINBERG);
    writeToPrinter(state, r.bytes());
}
BENCHMARK(BM_WritePhoto);

// Wrapping a long run of text without spaces (a pasted token, a file of
// one line): state.range(0) characters, as a line and as a table cell. The
// time per character should stay flat as the length grows (Complexity
// reports the fit).
std::string noSpaces(size_t length) {
    std::string text(length, 'x');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

void BM_WrapLineWithoutSpaces(benchmark::State& state) {
    const std::string text = noSpaces(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        TilloroReceipt r;
        r.line(text);
        benchmark::DoNotOptimize(r.bytes());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WrapLineWithoutSpaces)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Complexity(benchmark::oN);

void BM_WrapTableCell(benchmark::State& state) {
    const std::string text = noSpaces(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        TilloroReceipt r;
        r.columns({{4, TL_ALIGN_RIGHT}, {0, TL_ALIGN_LEFT}, {8, TL_ALIGN_RIGHT}}).row({"1", text, "9.99"});
        benchmark::DoNotOptimize(r.bytes());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WrapTableCell)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Complexity(benchmark::oN);

// Refusing JPEGs made to exhaust the decoder (tests/receipt/jpeg): 190
// scans, and the same claiming 8192 x 4096 pixels (about 200 MB of
// coefficients, over the memory budget). Both should stay well under a
// millisecond.
std::string jpegSample(const char* name) {
    std::ifstream file(std::string(BENCH_JPEG_SAMPLES) + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void refuseEach(benchmark::State& state, const std::string& jpeg, const char* reason) {
    for (auto _ : state) {
        TilloroReceipt r;
        try {
            r.imageData(jpeg);
            state.SkipWithError("the JPEG was taken");
        } catch (const TilloroReceiptError& e) {
            if (std::string(e.what()).find(reason) == std::string::npos) state.SkipWithError(e.what());
        }
    }
}

void BM_RefuseJpegOfTooManyScans(benchmark::State& state) { 
    refuseEach(state, jpegSample("progressive-190-scans.jpg"), "scans");
}
BENCHMARK(BM_RefuseJpegOfTooManyScans);

void BM_RefuseJpegOverTheMemoryBudget(benchmark::State& state) {
    std::string jpeg = jpegSample("progressive-190-scans.jpg");
    // The frame header (SOF2, the first after the tables) claims 8192 x 4096.
    const size_t sof = jpeg.find("\xff\xc2");
    if (sof == std::string::npos) return state.SkipWithError("no frame header");
    jpeg.replace(sof + 5, 4, std::string("\x10\x00\x20\x00", 4));
    refuseEach(state, jpeg, "MB to decode");
}
BENCHMARK(BM_RefuseJpegOverTheMemoryBudget);

}  // namespace

BENCHMARK_MAIN();

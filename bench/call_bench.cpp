// Per-call cost with no system call anywhere: a plain call through a
// pointer, an entry of the null driver called directly, and TlWrite on a
// stream of that driver (TilloroEx's flat API, stream and dispatch).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

#include "TilloroApi.h"
#include "TilloroDriver.h"

namespace {

int plainWrite(int, const char*, int count) { return count; }

void BM_CallPlain(benchmark::State& state) {
    int (*volatile call)(int, const char*, int) = plainWrite;
    char byte = 'A';
    for (auto _ : state) benchmark::DoNotOptimize(call(0, &byte, 1));
}

void BM_CallDriverEntry(benchmark::State& state) {
    void* library = dlopen(BENCH_NULL_DRIVER_FILE, RTLD_NOW | RTLD_LOCAL);
    auto call = library ? reinterpret_cast<TilloroDriver_WriteToNetPort_fn>(
                              dlsym(library, "WriteToNetPort"))
                        : nullptr;
    if (!call) {
        std::fprintf(stderr, "%s: %s\n", BENCH_NULL_DRIVER_FILE, dlerror());
        std::exit(1);
    }
    char byte = 'A';
    for (auto _ : state) benchmark::DoNotOptimize(call(0, &byte, 1));
}

void BM_CallTlWrite(benchmark::State& state) {
    if (TlApiInitA(BENCH_NULL_DRIVER_FILE) != 1) {
        std::fprintf(stderr, "cannot bind TilloroEx to %s\n", BENCH_NULL_DRIVER_FILE);
        std::exit(1);
    }
    StreamHandle stream = TlOpenNet2("127.0.0.1", 9100);  // the null driver connects nowhere
    if (!stream) {
        std::fprintf(stderr, "TlOpenNet2 on the null driver: %s\n", TlLastErrorMessage());
        std::exit(1);
    }
    char byte = 'A';
    for (auto _ : state) benchmark::DoNotOptimize(TlWrite(stream, &byte, 1));
    TlClose(stream);
}

BENCHMARK(BM_CallPlain);
BENCHMARK(BM_CallDriverEntry);
BENCHMARK(BM_CallTlWrite);

}  // namespace

BENCHMARK_MAIN();

// Binding and the network service count from many threads at once. Linked
// against a TilloroEx whose default driver is the fake, so the first stream
// constructions race to bind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TilloroEx.h"
#include "test_support.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

// Releases all threads at once, so they really race.
void runTogether(const std::function<void()>& body) {
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            body();
        });
    }
    for (auto& t : threads) t.join();
}

// The service calls in the log, in order.
Calls serviceCalls() {
    Calls out;
    for (const auto& call : driverCalls()) {
        if (call == "InitNetSev()" || call == "CloseNetServ()") out.push_back(call);
    }
    return out;
}

TEST(Concurrency, ThreadsBindingAtOnceBindOneLibrary) {
    std::atomic<int> bound{0};
    runTogether([&] { bound += TlApiInitA(nullptr); });
    EXPECT_EQ(bound.load(), kThreads);
}

TEST(Concurrency, NetworkServiceStartsAndStopsInPairsUnderConcurrentStreams) {
    runTogether([] {
        for (int i = 0; i < kRounds; ++i) {
            StreamHandle stream = TlOpenNet("10.0.0.1");
            TlWrite(stream, "x", 1);
            TlClose(stream);
        }
    });
    const Calls service = serviceCalls();
    ASSERT_FALSE(service.empty());
    ASSERT_EQ(service.size() % 2, 0u);
    for (size_t i = 0; i < service.size(); ++i) {
        EXPECT_EQ(service[i], i % 2 == 0 ? "InitNetSev()" : "CloseNetServ()") << "at " << i;
    }
}

}  // namespace

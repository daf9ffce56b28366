// Wake-up latency of a named event across processes: a child sets an auto-reset event and
// records the monotonic time just before; the parent, asleep in Wait (the child lets 200 µs
// pass first), notes when it wakes.
// Reported per run: median and 99th percentile in microseconds (target: median < 100 µs).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "testing/temp_root.h"

namespace {

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Shared {
    std::atomic<int64_t> setAt;
    std::atomic<int> stop;
};

void CrossProcessWake(benchmark::State& state, bool global) {
    nvtest::TempRoot root;
    const std::string go = global ? "Global\\benchGo" : "benchGo";
    const std::string done = global ? "Global\\benchDone" : "benchDone";
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) Shared{};
    win::Event goEvent(go, false), doneEvent(done, false);

    pid_t child = fork();
    if (child == 0) {
        // The setter: on each "go", stamp the time and set "done" at once.
        win::Event myGo(go, false), myDone(done, false);
        for (;;) {
            if (myGo.Wait(win::kInfinite) != win::WaitResult::Signaled) _exit(1);
            if (shared->stop.load() != 0) _exit(0);
            // Give the parent time to fall asleep in its Wait: what is measured is a wake-up
            // from sleep, not a set that a still-running waiter happens to see.
            usleep(200);
            shared->setAt.store(NowNs());
            myDone.Set();
        }
    }

    std::vector<double> latencyUs;
    for (auto _ : state) {
        goEvent.Set();
        if (doneEvent.Wait(5000) != win::WaitResult::Signaled) {
            state.SkipWithError("the setter did not answer");
            break;
        }
        const int64_t woke = NowNs();
        latencyUs.push_back(static_cast<double>(woke - shared->setAt.load()) / 1000.0);
    }
    shared->stop.store(1);
    goEvent.Set();
    int status = 0;
    waitpid(child, &status, 0);
    munmap(shared, sizeof(Shared));

    if (!latencyUs.empty()) {
        std::sort(latencyUs.begin(), latencyUs.end());
        auto at = [&](double q) {
            return latencyUs[std::min(
                latencyUs.size() - 1,
                static_cast<size_t>(q * static_cast<double>(latencyUs.size())))];
        };
        state.counters["median_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = latencyUs.back();
    }
}

void BM_GlobalEventWakeAcrossProcesses(benchmark::State& state) {
    CrossProcessWake(state, true);
}
void BM_SessionEventWakeAcrossProcesses(benchmark::State& state) {
    CrossProcessWake(state, false);
}
BENCHMARK(BM_GlobalEventWakeAcrossProcesses)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_SessionEventWakeAcrossProcesses)->Iterations(20000)->UseRealTime();

// Cost of a set nobody waits for, and of a poll of a set event.
void BM_SetResetNoWaiter(benchmark::State& state) {
    nvtest::TempRoot root;
    win::Event e("Global\\benchSet");
    for (auto _ : state) {
        e.Set();
        e.Reset();
    }
}
BENCHMARK(BM_SetResetNoWaiter);

void BM_OpenCloseNamedEvent(benchmark::State& state) {
    nvtest::TempRoot root;
    for (auto _ : state) {
        win::Event e("Global\\benchOpen");
        benchmark::DoNotOptimize(e.IsSet());
    }
}
BENCHMARK(BM_OpenCloseNamedEvent);

}  // namespace

// The cost of starting and reaping a program, as every JPEG event starts the converter:
// wall time from the start until the program's end is reported, and the CPU time the
// whole process (every thread, the reaping included) spends per program.

#include "platform/SystemPlatform.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr const char* Program = "/bin/true";
constexpr int BurstSize = 32;

int64_t ProcessCpuUs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (int64_t(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

// Counts the programs whose end has been reported.
class CEnds {
public:
    std::function<void(int)> Callback() {
        return [this](int) {
            std::lock_guard lock(m_mutex);
            ++m_nEnded;
            m_ended.notify_all();
        };
    }
    void WaitFor(int64_t count) {
        std::unique_lock lock(m_mutex);
        m_ended.wait(lock, [&] { return m_nEnded >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    int64_t m_nEnded = 0;
};

// Starts programs burst at a time and waits until each burst has been reaped; range(0)
// is the size of the heap in MiB (the window program's is large: a fork would copy its
// page tables).
void StartAndReap(benchmark::State& state, int burst) {
    std::vector<uint8_t> ballast(size_t(state.range(0)) << 20, 1);
    const CSystemPlatform platform;
    CEnds ends;
    int64_t started = 0;
    const int64_t cpuBefore = ProcessCpuUs();
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) {
            if (!platform.StartProgram(Program, {}, ends.Callback())) {
                state.SkipWithError("cannot start /bin/true");
                return;
            }
            ++started;
        }
        ends.WaitFor(started);
    }
    state.counters["cpu_us_per_start"] =
        benchmark::Counter(double(ProcessCpuUs() - cpuBefore) / double(started));
    state.SetItemsProcessed(started);
    benchmark::DoNotOptimize(ballast.data());
}

// One program at a time: the latency of a start until its end is reported.
void BM_StartAndReapOne(benchmark::State& state) {
    StartAndReap(state, 1);
}
BENCHMARK(BM_StartAndReapOne)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A burst of starts, as a camera set's events come together: the time per burst.
void BM_StartAndReapBurst(benchmark::State& state) {
    StartAndReap(state, BurstSize);
}
BENCHMARK(BM_StartAndReapBurst)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

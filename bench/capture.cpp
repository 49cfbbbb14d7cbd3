#include "capture/FrameGrabber.h"
#include "capture/VideoSourceTable.h"
#include "platform/CaptureDriver.h"
#include "platform/FrameFormat.h"
#include "platform/MilliClock.h"
#include "platform/VirtualDrivers.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr auto FrameWait = std::chrono::seconds(5);

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// One grab of the pattern driver through the frame grabber on the calling thread: the
// driver draws its next picture, the callback copies it into a new frame and publishes it.
// The clock moves 21 ms per reading so that no request is throttled.
void BM_PatternGrab(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    InstallCaptureDrivers({std::make_shared<CPatternDriver>()});
    uint32_t now = 1000;
    SetMilliClock([&now] { return now += 21; });
    {
        CFrameGrabber grabber;
        const BITMAPINFOHEADER header = MakeFrameHeader(width, height, 24);
        std::vector<uint8_t> format(sizeof header);
        std::memcpy(format.data(), &header, sizeof header);
        if (!grabber.Create(0, 100) || grabber.SetFormat(format) != 1) {
            state.SkipWithError("pattern driver did not take the format");
        } else {
            for (auto _ : state) {
                if (grabber.Grab() != EGrabResult::Published) {
                    state.SkipWithError("no picture arrived");
                    break;
                }
                benchmark::DoNotOptimize(grabber.Latest());
            }
            state.counters["fps"] =
                benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
        }
    }
    SetMilliClock({});
    RestoreDefaultCaptureDrivers();
}
BENCHMARK(BM_PatternGrab)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// The pattern source as the program runs it: its own capture thread draws a picture every
// 100 ms and publishes it into the row's slot; the reader takes every frame from the slot.
// Reported: the whole process's CPU per frame and as a share of one core.
void BM_PatternThreadAndSlot(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    InstallCaptureDrivers({std::make_shared<CPatternDriver>(SFrameSize{width, height})});
    {
        CVideoSourceTable table;
        table.ProbeFormats();
        table.StartCapture();
        FramePtr frame = table.WaitFrame(0, 0, FrameWait);
        const double cpuStart = ProcessCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        for (auto _ : state) {
            frame = frame ? table.WaitFrame(0, frame->Serial(), FrameWait) : nullptr;
            if (!frame || frame->Info().biWidth != width) {
                state.SkipWithError("no frame of the size asked for");
                break;
            }
        }
        const double cpu = ProcessCpuSeconds() - cpuStart;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double frames = double(state.iterations());
        state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / frames;
        state.counters["core_percent"] = 100.0 * cpu / wall;
        state.counters["fps"] = frames / wall;
    }
    RestoreDefaultCaptureDrivers();
}
BENCHMARK(BM_PatternThreadAndSlot)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

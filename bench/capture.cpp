#include "capture/FrameGrabber.h"
#include "platform/CaptureDriver.h"
#include "platform/FrameFormat.h"
#include "platform/MilliClock.h"
#include "platform/VirtualDrivers.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// One grab of the pattern driver through the frame grabber: the driver draws its next
// picture, the callback copies it into a new frame and publishes it. The clock moves 21 ms
// per reading so that no request is throttled.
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
            const double frames = static_cast<double>(state.iterations());
            state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
            state.counters["pixels"] = double(width) * height;
        }
    }
    SetMilliClock({});
    RestoreDefaultCaptureDrivers();
}
BENCHMARK(BM_PatternGrab)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

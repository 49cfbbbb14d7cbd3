#include "capture/FrameGrabber.h"
#include "platform/CaptureDriver.h"
#include "platform/CaptureWindow.h"
#include "platform/FrameFormat.h"
#include "platform/MilliClock.h"
#include "platform/VirtualDrivers.h"

#include <benchmark/benchmark.h>
#include <chrono>

// One grab of the pattern driver at 640 x 480 x 24 through the frame grabber: the
// driver draws its next picture, the callback copies it into the frame memory. The clock
// moves 21 ms per reading so that no request is throttled.
static void BM_PatternGrab640x480x24(benchmark::State& state) {
    InstallCaptureDrivers({std::make_shared<CPatternDriver>()});
    uint32_t now = 1000;
    SetMilliClock([&now] { return now += 21; });
    {
        CFrameGrabber grabber;
        CCaptureWindow* hWnd = grabber.Create(0, 0, nullptr, 0, 100);
        BITMAPINFOHEADER format = MakeFrameHeader(640, 480, 24);
        if (hWnd == nullptr || hWnd->SetVideoFormat(sizeof format, &format) != 1) {
            state.SkipWithError("pattern driver did not open at 640 x 480 x 24");
        } else {
            grabber.UpdateFormat();
            const uint32_t arrivals = grabber.m_dwLastFrameTime;
            const auto start = std::chrono::steady_clock::now();
            for (auto _ : state) {
                benchmark::DoNotOptimize(grabber.GetFrameBits(1));
                benchmark::ClobberMemory();
            }
            const std::chrono::duration<double, std::nano> elapsed =
                std::chrono::steady_clock::now() - start;
            if (grabber.m_dwLastFrameTime == arrivals) {
                state.SkipWithError("no picture arrived");
            }
            const double frames = static_cast<double>(state.iterations());
            state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
            state.counters["ns_per_pixel"] = elapsed.count() / (frames * 640.0 * 480.0);
        }
    }
    SetMilliClock({});
    RestoreDefaultCaptureDrivers();
}
BENCHMARK(BM_PatternGrab640x480x24);

BENCHMARK_MAIN();

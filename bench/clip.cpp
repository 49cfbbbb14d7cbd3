#include "actions/ClipCutter.h"
#include "drivers/VirtualDrivers.h"
#include "platform/Diagnostics.h"
#include "platform/FrameFormat.h"
#include "platform/Platform.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"

#include <benchmark/benchmark.h>
#include <ctime>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

constexpr int ClipFps = 30;
constexpr int64_t FrameMs = 1000 / ClipFps;
constexpr int64_t TickMs = 400;
constexpr int LoopFrames = 60; // distinct pictures rendered before timing, played in a loop
constexpr int NoiseLevels = 6; // +/- sensor noise of a cheap webcam, per component

// The pattern source's pictures at a size, optionally with per-pixel noise that changes
// every frame (what an encoder really sees from a webcam).
std::vector<std::vector<uint8_t>> PatternFrames(int width, int height, bool bNoise) {
    CPatternDriver driver;
    const CSystemClock clock;
    std::unique_ptr<ICaptureDevice> pDevice = driver.Open(clock);
    const BITMAPINFOHEADER format = MakeFrameHeader(width, height, 24);
    pDevice->SetFormat(&format, sizeof format);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-NoiseLevels, NoiseLevels);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < LoopFrames; ++i) {
        SDevicePicture picture;
        pDevice->GrabFrame(picture);
        const uint8_t* pBits = picture.pixels.Data();
        std::vector<uint8_t> frame(pBits, pBits + format.biSizeImage);
        for (uint8_t& value : frame) {
            value =
                bNoise ? static_cast<uint8_t>(std::clamp(value + noise(random), 0, 255)) : value;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// One camera recording a clip all the time at 30 frames a second: conversion, encoding,
// the pre-roll ring and the MP4 file. Reports the process's CPU (the encoder's threads
// included) as a share of one core at that rate, and the clip's bitrate.
void BM_ClipRecording(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool bNoise = state.range(2) != 0;
    const std::vector<std::vector<uint8_t>> frames = PatternFrames(width, height, bNoise);
    const BITMAPINFOHEADER info = MakeFrameHeader(width, height, 24);

    char pattern[] = "/tmp/ombrelix-bench-clip-XXXXXX";
    const std::string dir = ::mkdtemp(pattern) ? pattern : "/tmp";
    auto pSettings = std::make_shared<CCameraSettings>();
    FillNewCameraDefaults(*pSettings, dir);
    pSettings->m_nVideoSource = 0;
    pSettings->SetExtensionInt("clip", 1);
    pSettings->SetExtensionInt("clip_fps", ClipFps);
    const CStandardErrorSink diagnostics;
    CFailureTracker failures(diagnostics, "bench");
    CClipCutter cutter(failures, nullptr);
    cutter.SetSettings(pSettings);

    int64_t ms = 0;
    int64_t frameCount = 0;
    int32_t event = 0;
    const std::clock_t cpuStart = std::clock();
    for (auto _ : state) {
        cutter.Frame(info, frames[frameCount % LoopFrames].data(), ms);
        if (ms % TickMs < FrameMs) {
            cutter.Tick(ms, true); // motion all along: the clip never pauses
            cutter.MotionEvent(++event, true);
        }
        ms += FrameMs;
        ++frameCount;
    }
    cutter.Close();
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        bytes += entry.file_size();
    }
    std::filesystem::remove_all(dir);
    const double videoSeconds = static_cast<double>(frameCount) / ClipFps;
    state.counters["core_share_pct"] = 100.0 * cpuSeconds / videoSeconds;
    state.counters["kbit_per_s"] = static_cast<double>(bytes) * 8 / 1000 / videoSeconds;
    if (failures.OpenCount() != 0) {
        state.SkipWithError("the clip could not be recorded");
    }
}

} // namespace

BENCHMARK(BM_ClipRecording)
    ->ArgNames({"width", "height", "noise"})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK_MAIN();

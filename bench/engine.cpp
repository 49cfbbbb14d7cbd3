// One tick of the processing cycle at 640 x 480 (frame copy, pixel pass, reference update,
// decisions) against the plain copies of the same bytes. The event actions are replaced by
// empty ones, so a firing motion event measures the cycle alone.
//
// BM_Pass: the pixel pass alone at 640 x 480 and 1920 x 1080, plain and with segmentation and
// a mask, against OpenCV's exact any-channel difference (absdiff, per-channel threshold, OR,
// countNonZero) on one thread.
//
// BM_FalseEvents: motion events per minute of ticks on a still scene with sensor-like noise,
// with the example camera's margin and level, with and without image segmentation.
#include "camera/CameraFile.h"
#include "engine/CameraEngine.h"
#include "engine/DetectionMask.h"
#include "engine/MotionPass.h"
#include "engine/PixelPass.h"
#include "platform/Platform.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "platform/SystemPlatform.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int32_t Width = 640;
constexpr int32_t Height = 480;

// The machine's clock and platform; the only action numbers the events, so nothing
// reports.
const CSystemClock g_clock;
const CSystemPlatform g_platform;
const CStandardErrorSink g_diagnostics;

// The only action of a measured camera: numbers its events and does nothing else, so a
// tick costs the pass and the decisions alone.
class CNumberingAction : public IEventAction {
public:
    void OnEvent(CEvent& event) override { event.nSequence = ++m_nSequence; }

private:
    int32_t m_nSequence = 0;
};

EventActionFactory QuietChain() {
    return [](const CActionContext&) {
        std::vector<std::unique_ptr<IEventAction>> chain;
        chain.push_back(std::make_unique<CNumberingAction>());
        return chain;
    };
}

struct CSceneFrame {
    BITMAPINFOHEADER info = {};
    std::vector<uint8_t> bits;
};

// A textured scene; the moving variant adds noise and shifts a square by 8 pixels a tick.
class CSceneSource : public IFrameSource {
public:
    CSceneSource(uint16_t bitCount, bool bMoving) : m_bMoving(bMoving) {
        std::mt19937 random(1);
        for (int k = 0; k < FrameCount; ++k) {
            CSceneFrame& frame = m_aFrame[k];
            frame.info.biSize = sizeof(BITMAPINFOHEADER);
            frame.info.biWidth = Width;
            frame.info.biHeight = Height;
            frame.info.biPlanes = 1;
            frame.info.biBitCount = bitCount;
            frame.info.biSizeImage = uint32_t(Width * Height * (bitCount / 8));
            frame.bits.resize(frame.info.biSizeImage);
        }
        for (size_t i = 0; i < m_aFrame[0].bits.size(); ++i) {
            m_aFrame[0].bits[i] = uint8_t(random() % 32 + 96);
        }
        // Each later frame adds its own small noise, below the margin of a new camera.
        for (int k = 1; k < FrameCount; ++k) {
            m_aFrame[k].bits = m_aFrame[0].bits;
            for (uint8_t& b : m_aFrame[k].bits) {
                b = uint8_t(b + random() % 9 - 4);
            }
        }
        const int bytes = bitCount / 8;
        for (int k = 0; k < FrameCount; ++k) {
            for (int y = 100; y < 260; ++y) {
                for (int x = 100 + 8 * k; x < 260 + 8 * k; ++x) {
                    uint8_t* p = &m_aFrame[k].bits[size_t(y * Width + x) * size_t(bytes)];
                    std::fill(p, p + bytes, uint8_t(0x7B));
                }
            }
        }
        for (int k = 0; k < FrameCount; ++k) {
            m_apPublished[k] = MakeFrame(m_aFrame[k].info, m_aFrame[k].bits.data(),
                                         uint32_t(m_aFrame[k].bits.size()));
        }
    }
    int SourceCount() const override { return 1; }
    // The frames are published once; a tick takes one as it would from a capture slot.
    FramePtr LatestFrame(int) const override {
        return m_apPublished[m_bMoving ? m_nNext++ % FrameCount : 0];
    }
    uint32_t Bytes() const { return m_aFrame[0].info.biSizeImage; }

private:
    static constexpr int FrameCount = 4;
    CSceneFrame m_aFrame[FrameCount];
    FramePtr m_apPublished[FrameCount];
    bool m_bMoving;
    mutable uint32_t m_nNext = 0;
};

// The data movement of a tick without its arithmetic: the frame into a working buffer and
// that into a reference, over buffers of their own, timed right after each tick so that both
// see the same load on the machine.
class CCopyBaseline {
public:
    explicit CCopyBaseline(uint32_t bytes) : m_frame(bytes, 1), m_work(bytes), m_reference(bytes) {}
    double Run() {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(m_work.data(), m_frame.data(), m_frame.size());
        benchmark::ClobberMemory();
        std::memcpy(m_reference.data(), m_work.data(), m_frame.size());
        benchmark::ClobberMemory();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
            .count();
    }

private:
    std::vector<uint8_t> m_frame, m_work, m_reference;
};

// The detection options a tick may run besides the pass (the object check runs on a thread
// of its own and is measured by bench_detect).
const std::vector<std::pair<std::string, std::string>> TickOptions[] = {
    {},
    {{"lighting", "1"}},
    {{"flap", "1"}},
    {{"lighting", "1"}, {"flap", "1"}, {"night_margin", "15"}, {"periods", "1"}},
};

void BM_Tick(benchmark::State& state) {
    const uint16_t bitCount = uint16_t(state.range(0));
    const bool bBlackWhite = state.range(1) != 0;
    const bool bMoving = state.range(2) != 0;
    const int32_t intensity = int32_t(state.range(3));
    CCameraSettings settings;
    FillNewCameraDefaults(settings, "/nonexistent/");
    settings.m_nVideoSource = 0;
    settings.m_bBlackWhite = bBlackWhite ? 1 : 0;
    settings.m_nIntensityPercent = intensity;
    for (const auto& [key, value] : TickOptions[state.range(4)]) {
        settings.SetExtension(key, value);
    }
    CSceneSource source(bitCount, bMoving);
    CCameraEngine engine(g_clock, g_platform, g_diagnostics, &source,
                         std::make_shared<const CCameraSettings>(settings), QuietChain());

    CCopyBaseline baseline(source.Bytes());
    for (int warm = 0; warm < 4; ++warm) {
        engine.Tick();
        baseline.Run();
    }
    const int32_t before = engine.Sequence();
    double tickNs = 0;
    double copyNs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(engine.Tick());
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count();
        state.SetIterationTime(ns * 1e-9);
        tickNs += ns;
        copyNs += baseline.Run();
    }
    state.counters["copy_us"] = copyNs / 1000 / double(state.iterations());
    state.counters["vs_memcpy"] = tickNs / copyNs;
    state.counters["events_per_tick"] =
        double(engine.Sequence() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * source.Bytes());
}

void TickArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bits", "grey", "moving", "intensity", "options"});
    for (int bits : {24, 16}) {
        for (int grey : {0, 1}) {
            for (int moving : {0, 1}) {
                b->Args({bits, grey, moving, 100, 0});
            }
        }
    }
    // Filtered values above 255, which wrap: the colour step's other variant.
    b->Args({24, 0, 1, 150, 0});
    // Options 1: the lighting gate, 2: flapping cells, 3: both, the night profile and periods.
    for (int options = 1; options < int(std::size(TickOptions)); ++options) {
        b->Args({24, 0, 1, 100, options});
    }
}

BENCHMARK(BM_Tick)->Apply(TickArguments)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Frames of a textured scene with sensor-like noise and a square that moves 8 pixels a frame.
std::vector<std::vector<uint8_t>> MovingScene(int32_t width, int32_t height, int count) {
    std::mt19937 random(5);
    std::vector<uint8_t> base(size_t(width) * size_t(height) * 3);
    for (uint8_t& b : base) {
        b = uint8_t(random() % 32 + 96);
    }
    std::vector<std::vector<uint8_t>> frames(size_t(count), base);
    const int32_t side = height / 3;
    for (int k = 0; k < count; ++k) {
        for (uint8_t& b : frames[size_t(k)]) {
            b = uint8_t(b + random() % 9 - 4);
        }
        for (int32_t y = side; y < 2 * side; ++y) {
            uint8_t* row =
                &frames[size_t(k)][(size_t(y) * size_t(width) + size_t(side + 8 * k)) * 3];
            std::fill(row, row + size_t(side) * 3, uint8_t(0x7B));
        }
    }
    return frames;
}

constexpr int SceneFrames = 4;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

BITMAPINFOHEADER HeaderOf(int32_t width, int32_t height) {
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = uint32_t(width * height * 3);
    return info;
}

// The top quarter of the picture, as a user masks a busy street or a clock.
std::string QuarterMask(int32_t width, int32_t height) {
    return FormatMask({{0, 0, width, height / 4}});
}

// Our pass with its reference update, as the cycle runs it (with the camera's segmentation
// and mask when the arguments ask); the frame copy into the working buffer is outside the
// timing, as OpenCV reads the frames in place. filter 1 weights the colours (70 % red,
// 130 % blue), so every component is computed instead of compared as it is. box 1 also
// works out the box of the changed pixels, as for a camera whose actions or object check
// need it; box 0 is every other camera's pass.
void BM_Pass(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0));
    const int32_t height = int32_t(state.range(1));
    const auto frames = MovingScene(width, height, SceneFrames);
    const uint32_t bytes = uint32_t(frames[0].size());
    CCameraSettings settings;
    FillNewCameraDefaults(settings, "/nonexistent/");
    if (state.range(2) != 0) {
        settings.m_nRedPercent = 70;
        settings.m_nBluePercent = 130;
    }
    settings.m_bImageSegmentation = state.range(3) != 0 ? 1 : 0;
    if (state.range(4) != 0) {
        settings.SetExtension("mask", QuarterMask(width, height));
    }
    const BITMAPINFOHEADER info = HeaderOf(width, height);
    CMotionPass motion;
    motion.SetExtras(state.range(5) != 0, false);
    std::vector<uint8_t> work(bytes);
    std::vector<uint8_t> reference = frames[SceneFrames - 1];
    uint64_t changed = 0;
    size_t next = 0;
    for (auto _ : state) {
        std::memcpy(work.data(), frames[next].data(), bytes);
        const auto start = std::chrono::steady_clock::now();
        const CPassResult pass = motion.Run(settings, info, work.data(), reference.data(), bytes);
        state.SetIterationTime(SecondsSince(start));
        changed += pass.nChanged;
        next = (next + 1) % SceneFrames;
    }
    state.counters["changed_per_frame"] = double(changed) / double(state.iterations());
}

void BM_PassOpenCv(benchmark::State& state) {
    cv::setNumThreads(0);
    const int32_t width = int32_t(state.range(0));
    const int32_t height = int32_t(state.range(1));
    auto frames = MovingScene(width, height, SceneFrames);
    CCameraSettings settings;
    FillNewCameraDefaults(settings, "/nonexistent/");
    const double threshold = MarginThreshold(settings);
    cv::Mat diff, over, any;
    cv::Mat channel[3];
    uint64_t changed = 0;
    size_t next = 0;
    for (auto _ : state) {
        const cv::Mat cur(height, width, CV_8UC3, frames[next].data());
        const cv::Mat old(height, width, CV_8UC3,
                          frames[(next + SceneFrames - 1) % SceneFrames].data());
        const auto start = std::chrono::steady_clock::now();
        cv::absdiff(cur, old, diff);
        cv::threshold(diff, over, threshold, 255, cv::THRESH_BINARY);
        cv::split(over, channel);
        cv::bitwise_or(channel[0], channel[1], any);
        cv::bitwise_or(any, channel[2], any);
        changed += uint64_t(cv::countNonZero(any));
        state.SetIterationTime(SecondsSince(start));
        next = (next + 1) % SceneFrames;
    }
    state.counters["changed_per_frame"] = double(changed) / double(state.iterations());
}

void PassSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"width", "height"});
    b->Args({640, 480});
    b->Args({1920, 1080});
}

void PassVariants(benchmark::internal::Benchmark* b) {
    b->ArgNames({"width", "height", "filter", "segment", "mask", "box"});
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        for (int filter : {0, 1}) {
            for (int box : {0, 1}) {
                b->Args({width, height, filter, 0, 0, box});
                b->Args({width, height, filter, 1, 1, box});
                b->Args({width, height, filter, 1, 0, box});
                b->Args({width, height, filter, 0, 1, box});
            }
        }
    }
}

BENCHMARK(BM_Pass)->Apply(PassVariants)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassOpenCv)->Apply(PassSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The example camera: margin 10 %, detection level 1 %, detection time 0.5 s.
CCameraSettings ExampleCamera() {
    CCameraSettings settings;
    FillNewCameraDefaults(settings, "/nonexistent/");
    const std::string path = std::string(OMBRELIX_SOURCE_DIR) + "/examples/motion.cam";
    if (!ReadCameraFile(settings, path)) {
        throw std::runtime_error("cannot read " + path);
    }
    settings.m_nVideoSource = 0;
    return settings;
}

// One still picture (gradients and blocks) seen through a sensor with Gaussian noise of the
// given standard deviation per component, frame after frame.
class CNoisySource : public IFrameSource {
public:
    explicit CNoisySource(double sigma) {
        std::mt19937 random(11);
        std::normal_distribution<double> noise(0.0, sigma);
        std::vector<uint8_t> picture(size_t(Width) * Height * 3);
        for (int32_t y = 0; y < Height; ++y) {
            for (int32_t x = 0; x < Width; ++x) {
                uint8_t* p = &picture[(size_t(y) * Width + size_t(x)) * 3];
                const bool block = (x / 80 + y / 60) % 3 == 0;
                p[0] = uint8_t(block ? 40 : 60 + x / 4);
                p[1] = uint8_t(block ? 200 : 50 + y / 3);
                p[2] = uint8_t(block ? 90 : 30 + (x + y) / 6);
            }
        }
        const BITMAPINFOHEADER info = HeaderOf(Width, Height);
        for (FramePtr& frame : m_apFrame) {
            std::vector<uint8_t> bits = picture;
            for (uint8_t& b : bits) {
                b = uint8_t(std::clamp(int(std::lround(b + noise(random))), 0, 255));
            }
            frame = MakeFrame(info, bits.data(), uint32_t(bits.size()));
        }
    }
    int SourceCount() const override { return 1; }
    FramePtr LatestFrame(int) const override { return m_apFrame[m_nNext++ % FrameCount]; }

private:
    static constexpr int FrameCount = 16;
    FramePtr m_apFrame[FrameCount];
    mutable uint32_t m_nNext = 0;
};

constexpr int TicksPerMinute = 60 * 1000 / ViewTickMs;

// sigma in tenths of a level; each iteration is one minute of ticks.
void BM_FalseEvents(benchmark::State& state) {
    CCameraSettings settings = ExampleCamera();
    settings.m_bImageSegmentation = state.range(1) != 0 ? 1 : 0;
    CNoisySource source(double(state.range(0)) / 10.0);
    CCameraEngine engine(g_clock, g_platform, g_diagnostics, &source,
                         std::make_shared<const CCameraSettings>(settings), QuietChain());
    engine.Tick(); // the first tick compares with the empty reference
    const int32_t before = engine.Sequence();
    double changedPercent = 0;
    for (auto _ : state) {
        for (int tick = 0; tick < TicksPerMinute; ++tick) {
            engine.Tick();
            changedPercent += engine.LastPass().ChangedPercent();
        }
    }
    const double minutes = double(state.iterations());
    state.counters["events_per_min"] = double(engine.Sequence() - before) / minutes;
    state.counters["changed_pct"] = changedPercent / minutes / TicksPerMinute;
}

BENCHMARK(BM_FalseEvents)
    ->ArgNames({"sigma10", "segment"})
    ->ArgsProduct({{40, 60, 65, 70, 80}, {0, 1}})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

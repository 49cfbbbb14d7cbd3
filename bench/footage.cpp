// Detection on the hard cases of real footage (run by bench/footage.sh, which fetches the two
// clips Debian ships): for each clip, the per-pixel median of its frames is a still
// background (neither clip has a still stretch), and the hard cases are made from it:
// brightness steps within one tick, a slow ramp, a shadow band sweeping 30 % of the frame, a
// switch to grey with infrared-like noise, rain-like sparse noise, a flickering patch. Each
// case runs through a camera with each option set; the table gives the false events an hour.
// Then the clips themselves: vtest's motion ticks that fire with each option set against the
// plain detector's, stretches of vtest separated by 40 s of its still background (the periods
// kept), and motion.mov (a coin and a pen: no person to confirm).
//
// The camera is the program's own engine (CEngineRunner: a camera engine on a stepped clock,
// its frames from the footage, an action that counts its motion events); its object check
// answers before the next tick, as a check of 10 to 30 ms does on a camera's 400 ms tick.
// Usage: bench_footage VTEST.avi MOTION.mov
#include "camera/CameraFile.h"
#include "camera/DetectionSettings.h"
#include "engine/CameraEngine.h"
#include "engine/FlapCells.h"
#include "engine/LightingGate.h"
#include "engine/MotionPass.h"
#include "engine/MotionPeriods.h"
#include "engine/NightProfile.h"
#include "engine/PixelPass.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemPlatform.h"
#include "tests/support/SteppedClock.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int64_t TickMs = ViewTickMs;
constexpr int CaseTicks = 150; // 60 s a case
constexpr int CaseStartTick = 10;
constexpr int MedianSamples = 61;
constexpr double SecondsPerHour = 3600.0;

// The ticks of a clip: one frame every 400 ms of its time, and its still background.
struct CClip {
    std::string strName;
    std::vector<cv::Mat> aTicks;
    cv::Mat background;
};

CClip LoadClip(const std::string& path, const std::string& name) {
    cv::VideoCapture capture(path);
    if (!capture.isOpened()) {
        throw std::runtime_error("cannot read " + path);
    }
    const double fps = capture.get(cv::CAP_PROP_FPS) > 0 ? capture.get(cv::CAP_PROP_FPS) : 25.0;
    CClip clip;
    clip.strName = name;
    cv::Mat frame;
    double nextMs = 0;
    for (int index = 0; capture.read(frame); ++index) {
        if (double(index) * 1000.0 / fps + 1e-6 >= nextMs) {
            clip.aTicks.push_back(frame.clone());
            nextMs += double(TickMs);
        }
    }
    if (clip.aTicks.empty()) {
        throw std::runtime_error("no frames in " + path);
    }
    // The per-pixel median of frames spread over the clip.
    const size_t samples = std::min<size_t>(MedianSamples, clip.aTicks.size());
    const cv::Mat& first = clip.aTicks[0];
    clip.background = cv::Mat(first.size(), CV_8UC3);
    std::vector<const uint8_t*> rows(samples);
    std::vector<uint8_t> values(samples);
    for (int y = 0; y < first.rows; ++y) {
        for (size_t s = 0; s < samples; ++s) {
            rows[s] = clip.aTicks[s * clip.aTicks.size() / samples].ptr<uint8_t>(y);
        }
        uint8_t* out = clip.background.ptr<uint8_t>(y);
        for (int i = 0; i < first.cols * 3; ++i) {
            for (size_t s = 0; s < samples; ++s) {
                values[s] = rows[s][i];
            }
            std::nth_element(values.begin(), values.begin() + long(samples / 2), values.end());
            out[i] = values[samples / 2];
        }
    }
    return clip;
}

// A camera's frame: 24-bit, bottom-up, as a capture driver delivers it.
struct CTickFrame {
    BITMAPINFOHEADER info = {};
    std::vector<uint8_t> bits;
};

CTickFrame FrameOf(const cv::Mat& picture) {
    CTickFrame frame;
    frame.info.biSize = sizeof(BITMAPINFOHEADER);
    frame.info.biWidth = picture.cols;
    frame.info.biHeight = picture.rows;
    frame.info.biPlanes = 1;
    frame.info.biBitCount = 24;
    frame.info.biSizeImage = uint32_t(picture.total() * 3);
    frame.bits.resize(frame.info.biSizeImage);
    for (int y = 0; y < picture.rows; ++y) {
        std::memcpy(&frame.bits[size_t(picture.rows - 1 - y) * size_t(picture.cols) * 3],
                    picture.ptr(y), size_t(picture.cols) * 3);
    }
    return frame;
}

// One camera: a frame a tick, and the motion events each tick fired (a tick whose check
// confirmed its period fires the ticks held before it too).
class ITickRunner {
public:
    virtual ~ITickRunner() = default;
    // The monotonic times of the events the tick fired, in order.
    virtual std::vector<int64_t> Tick(const CTickFrame& frame) = 0;
    // The labels of the events fired so far.
    virtual const std::vector<std::string>& Labels() const = 0;
};

// The source of the engine: the frame the runner was given last.
class CHeldFrameSource final : public IFrameSource {
public:
    int SourceCount() const override { return 1; }
    FramePtr LatestFrame(int) const override { return m_pFrame; }
    void Set(const CTickFrame& frame) {
        m_pFrame = MakeFrame(frame.info, frame.bits.data(), uint32_t(frame.bits.size()));
    }

private:
    FramePtr m_pFrame;
};

// Numbers the camera's motion events (as its store would) and keeps their times and labels.
class CCountingAction final : public IEventAction {
public:
    void OnEvent(CEvent& event) override {
        event.nSequence = ++m_nSequence;
        if (event.eCause == ECause::Motion) {
            m_aTimes.push_back(event.nMonotonicMs);
            if (!event.object.Empty()) {
                m_aLabels.push_back(event.object.strLabel);
            }
        }
    }
    std::vector<int64_t> TakeTimes() { return std::exchange(m_aTimes, {}); }
    const std::vector<std::string>& Labels() const { return m_aLabels; }

private:
    int32_t m_nSequence = 0;
    std::vector<int64_t> m_aTimes;
    std::vector<std::string> m_aLabels;
};

// The program's camera engine, ticked on a stepped clock.
class CEngineRunner final : public ITickRunner {
public:
    explicit CEngineRunner(const CCameraSettings& settings)
        : m_engine(m_clock, m_platform, m_diagnostics, &m_source,
                   std::make_shared<const CCameraSettings>(settings),
                   [this](const CActionContext&) {
                       std::vector<std::unique_ptr<IEventAction>> chain;
                       auto pCounter = std::make_unique<CCountingAction>();
                       m_pCounter = pCounter.get();
                       chain.push_back(std::move(pCounter));
                       return chain;
                   }) {}

    std::vector<int64_t> Tick(const CTickFrame& frame) override {
        m_source.Set(frame);
        m_engine.Tick();
        m_engine.WaitObjectCheck();
        m_clock.Step(TickMs);
        return m_pCounter->TakeTimes();
    }
    const std::vector<std::string>& Labels() const override { return m_pCounter->Labels(); }

private:
    CSteppedClock m_clock{CSteppedClock::DefaultNow, 0};
    CSystemPlatform m_platform;
    CStandardErrorSink m_diagnostics;
    CHeldFrameSource m_source;
    CCountingAction* m_pCounter = nullptr;
    CCameraEngine m_engine;
};

// The example camera (margin 10 %, detection level 1 %) with the keys of an option set, and
// without its detection time of 0.5 s: a change within one tick fires, the worst case.
struct COptionSet {
    const char* szName;
    std::vector<std::pair<const char*, const char*>> aKeys;
};

const COptionSet OptionSets[] = {
    {"plain", {}},
    {"lighting", {{"lighting", "1"}}},
    {"night", {{"night_margin", "15"}, {"night_level", "2"}}},
    {"flap", {{"flap", "1"}}},
    {"person", {{"objects", "person"}}},
    {"all",
     {{"lighting", "1"},
      {"night_margin", "15"},
      {"night_level", "2"},
      {"flap", "1"},
      {"objects", "person"}}},
};

CCameraSettings CameraOf(const COptionSet& options) {
    CCameraSettings settings;
    FillNewCameraDefaults(settings, "/nonexistent/");
    const std::string path = std::string(OMBRELIX_SOURCE_DIR) + "/examples/motion.cam";
    if (!ReadCameraFile(settings, path)) {
        throw std::runtime_error("cannot read " + path);
    }
    settings.m_dDetectionTime = 0.0;
    for (const auto& [key, value] : options.aKeys) {
        settings.SetExtension(key, value);
    }
    return settings;
}

std::unique_ptr<ITickRunner> MakeRunner(const COptionSet& options) {
    return std::make_unique<CEngineRunner>(CameraOf(options));
}

// A hard case: the picture of tick k.
struct CHardCase {
    std::string strName;
    std::function<cv::Mat(int k)> frame;
};

// Sensor noise of a camera: a little of it on every component of every tick.
cv::Mat Noisy(const cv::Mat& picture, std::mt19937& random, double sigma = 2.0) {
    cv::Mat noise(picture.size(), CV_16SC3);
    cv::randn(noise, 0, sigma);
    (void)random;
    cv::Mat out;
    picture.convertTo(out, CV_16SC3);
    out += noise;
    out.convertTo(out, CV_8UC3);
    return out;
}

cv::Mat Scaled(const cv::Mat& picture, double gain) {
    cv::Mat out;
    picture.convertTo(out, -1, gain, 0);
    return out;
}

std::vector<CHardCase> HardCases(const cv::Mat& background) {
    auto random = std::make_shared<std::mt19937>(27);
    std::vector<CHardCase> cases;
    const auto after = [](int k) { return k >= CaseStartTick; };
    for (const int percent : {20, 40, 60, -20, -40, -60}) {
        const double gain = 1.0 + percent / 100.0;
        cases.push_back(
            {"brightness step " + std::string(percent > 0 ? "+" : "") + std::to_string(percent) +
                 " %",
             [=](int k) { return Noisy(Scaled(background, after(k) ? gain : 1.0), *random); }});
    }
    cases.push_back({"slow ramp to 50 % over 60 s", [=](int k) {
                         return Noisy(Scaled(background, 1.0 - 0.5 * k / CaseTicks), *random);
                     }});
    cases.push_back({"shadow band over 30 % sweeping", [=](int k) {
                         cv::Mat picture = background.clone();
                         const int band = background.cols * 3 / 10;
                         const int x = -band + (background.cols + band) * k / CaseTicks;
                         const cv::Rect area = cv::Rect(x, 0, band, background.rows) &
                                               cv::Rect(0, 0, background.cols, background.rows);
                         if (area.area() > 0) {
                             cv::Mat shade = picture(area);
                             shade.convertTo(shade, -1, 0.6, 0);
                         }
                         return Noisy(picture, *random);
                     }});
    cases.push_back({"switch to grey, infrared noise", [=](int k) {
                         if (!after(k)) {
                             return Noisy(background, *random);
                         }
                         cv::Mat grey;
                         cv::cvtColor(background, grey, cv::COLOR_BGR2GRAY);
                         cv::Mat noise(grey.size(), CV_16SC1);
                         cv::randn(noise, 0, 4.0);
                         cv::Mat level;
                         grey.convertTo(level, CV_16SC1, 0.8, 10);
                         level += noise;
                         level.convertTo(grey, CV_8UC1);
                         cv::Mat out;
                         cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
                         return out;
                     }});
    cases.push_back({"rain, sparse streaks", [=](int) {
                         cv::Mat picture = Noisy(background, *random);
                         const int drops = int(picture.total() / 400);
                         for (int d = 0; d < drops; ++d) {
                             const int x = int((*random)() % uint32_t(picture.cols));
                             const int y = int((*random)() % uint32_t(picture.rows - 6));
                             cv::Mat streak = picture(cv::Rect(x, y, 1, 6));
                             streak += cv::Scalar::all(70);
                         }
                         return picture;
                     }});
    cases.push_back({"flickering patch", [=](int k) {
                         cv::Mat picture = background.clone();
                         // A sixth of the height square: above the level of 1 % on both.
                         const int side = picture.rows / 6;
                         const cv::Rect patch(picture.cols / 5, picture.rows / 5, side, side);
                         cv::Mat area = picture(patch);
                         area.convertTo(area, -1, k % 2 == 0 ? 1.3 : 0.8, 0);
                         return Noisy(picture, *random);
                     }});
    return cases;
}

// Events of a run of the case's ticks, after a first tick of its first picture: a camera that
// has run for a while (the first tick of a camera compares against a black reference).
int RunCase(const CHardCase& hard, ITickRunner& runner) {
    runner.Tick(FrameOf(hard.frame(0)));
    size_t events = 0;
    for (int k = 0; k < CaseTicks; ++k) {
        events += runner.Tick(FrameOf(hard.frame(k))).size();
    }
    return int(events);
}

// Stretches of a clip's ticks with still stretches of its background between them; the
// periods of the events.
struct CPeriodRun {
    int nPeriods = 0;
    int nEvents = 0;
};

// The periods of a run's events (their own times), those with a label among them.
class CPeriodCount {
public:
    void Tick(int64_t nowMs) {
        while (m_periods.Tick(nowMs)) {
            ++m_run.nPeriods;
        }
    }
    void Events(const std::vector<int64_t>& times) {
        for (const int64_t ms : times) {
            m_periods.Event(++m_run.nEvents, ms, 0.0);
        }
    }
    CPeriodRun Close() {
        while (m_periods.Close()) {
            ++m_run.nPeriods;
        }
        return m_run;
    }

private:
    CMotionPeriods m_periods{ReadDetectionSettings(CCameraSettings{}).nPeriodGapMs};
    CPeriodRun m_run;
};

CPeriodRun RunStretches(const CClip& clip, int stretches, int stretchTicks, int stillTicks,
                        ITickRunner& runner) {
    std::mt19937 random(3);
    runner.Tick(FrameOf(clip.background)); // a camera that has run for a while
    CPeriodCount count;
    int64_t now = 0;
    int next = 0;
    const auto tick = [&](const cv::Mat& picture) {
        count.Tick(now);
        count.Events(runner.Tick(FrameOf(picture)));
        now += TickMs;
    };
    for (int s = 0; s < stretches; ++s) {
        for (int k = 0; k < stillTicks; ++k) {
            tick(Noisy(clip.background, random));
        }
        for (int k = 0; k < stretchTicks; ++k) {
            tick(clip.aTicks[size_t(next++) % clip.aTicks.size()]);
        }
    }
    for (int k = 0; k < stillTicks; ++k) {
        tick(Noisy(clip.background, random));
    }
    return count.Close();
}

// The whole clip once, after 40 s of its background.
CPeriodRun RunClip(const CClip& clip, ITickRunner& runner) {
    return RunStretches(clip, 1, int(clip.aTicks.size()), 100, runner);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s VTEST.avi MOTION.mov\n", argv[0]);
        return 2;
    }
    cv::setNumThreads(1);
    try {
        const CClip clips[] = {LoadClip(argv[1], "vtest"), LoadClip(argv[2], "motion.mov")};
        std::printf("False events an hour on the hard cases (the example camera: margin 10 %%, "
                    "level 1 %%, no detection time; %d ticks of 400 ms a case)\n\n",
                    CaseTicks);
        std::printf("| clip | case |");
        for (const COptionSet& options : OptionSets) {
            std::printf(" %s |", options.szName);
        }
        std::printf("\n|---|---|");
        for (size_t i = 0; i < std::size(OptionSets); ++i) {
            std::printf("---|");
        }
        std::printf("\n");
        const double hours = CaseTicks * double(TickMs) / 1000.0 / SecondsPerHour;
        for (const CClip& clip : clips) {
            for (const CHardCase& hard : HardCases(clip.background)) {
                std::printf("| %s | %s |", clip.strName.c_str(), hard.strName.c_str());
                for (const COptionSet& options : OptionSets) {
                    const std::unique_ptr<ITickRunner> runner = MakeRunner(options);
                    std::printf(" %.0f |", RunCase(hard, *runner) / hours);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
        // The clips whole, and three stretches of 20 s of vtest with 40 s of its background
        // before, between and after.
        std::printf("\nMotion events and periods of the clips (each after 40 s of its "
                    "background; vtest's stretches: three of 20 s, 40 s apart)\n\n");
        std::printf("| option set | vtest events | of plain | vtest periods | stretches' periods "
                    "| of plain | motion.mov events | motion.mov periods | labels |\n"
                    "|---|---|---|---|---|---|---|---|---|\n");
        CPeriodRun plainClip;
        CPeriodRun plainStretches;
        for (const COptionSet& options : OptionSets) {
            const std::unique_ptr<ITickRunner> vtest = MakeRunner(options);
            const CPeriodRun clip = RunClip(clips[0], *vtest);
            const std::unique_ptr<ITickRunner> stretched = MakeRunner(options);
            const CPeriodRun run = RunStretches(clips[0], 3, 50, 100, *stretched);
            const std::unique_ptr<ITickRunner> coin = MakeRunner(options);
            const CPeriodRun motion = RunClip(clips[1], *coin);
            if (std::string(options.szName) == "plain") {
                plainClip = clip;
                plainStretches = run;
            }
            const auto share = [](int part, int whole) {
                return whole == 0 ? 0.0 : 100.0 * part / whole;
            };
            std::printf(
                "| %s | %d | %.1f %% | %d | %d | %.0f %% | %d | %d | %zu |\n", options.szName,
                clip.nEvents, share(clip.nEvents, plainClip.nEvents), clip.nPeriods, run.nPeriods,
                share(run.nPeriods, plainStretches.nPeriods), motion.nEvents, motion.nPeriods,
                vtest->Labels().size() + stretched->Labels().size() + coin->Labels().size());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

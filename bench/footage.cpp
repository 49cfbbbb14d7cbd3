// Detection on the hard cases of real footage (run by bench/footage.sh, which fetches the two
// clips Debian ships): for each clip, the per-pixel median of its frames is a still
// background (neither clip has a still stretch), and the hard cases are made from it:
// brightness steps within one tick, a slow ramp, a shadow band sweeping 30 % of the frame, a
// switch to grey with infrared-like noise, rain-like sparse noise, a flickering patch. Each
// case runs through a camera with each option set; the table gives the false events an hour.
// Then stretches of vtest separated by 40 s of its still background: the periods found with
// each option set against the plain detector's.
//
// A tick runner stands for the camera: CPartsRunner puts the detection parts together the way
// a camera's tick decides (lighting gate, night profile, flapping cells, the pass, detection
// time). Usage: bench_footage VTEST.avi MOTION.mov
#include "camera/CameraFile.h"
#include "camera/DetectionSettings.h"
#include "engine/CameraEngine.h"
#include "engine/FlapCells.h"
#include "engine/LightingGate.h"
#include "engine/MotionPass.h"
#include "engine/MotionPeriods.h"
#include "engine/NightProfile.h"
#include "engine/PixelPass.h"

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

// One camera: a frame a tick, true when the tick fired a motion event.
class ITickRunner {
public:
    virtual ~ITickRunner() = default;
    virtual bool Tick(const CTickFrame& frame, int64_t nowMs) = 0;
};

// The detection parts as a camera's tick puts them together.
class CPartsRunner final : public ITickRunner {
public:
    explicit CPartsRunner(const CCameraSettings& settings)
        : m_settings(settings), m_detection(ReadDetectionSettings(settings)) {}

    bool Tick(const CTickFrame& frame, int64_t nowMs) override {
        const uint32_t bytes = frame.info.biSizeImage;
        m_work = frame.bits;
        if (m_reference.size() != m_work.size()) {
            m_reference = m_work; // a camera that has run for a while
        }
        CCameraSettings tick = m_settings;
        bool bSwitch = false;
        if (m_detection.HasNightProfile()) {
            m_night.Update(GreyShare(24, m_work.data(), bytes), nowMs);
            bSwitch = m_night.Jumped();
            if (m_night.Night()) {
                ApplyNightProfile(tick, m_detection);
            }
        }
        const uint8_t* counted = nullptr;
        if (m_detection.bFlap) {
            m_flap.Update(frame.info, m_work.data(), m_reference.data(), bytes,
                          MarginThreshold(tick), nowMs, m_detection.nFlapMs);
            counted = m_flap.Counted();
        }
        uint8_t* compared = m_reference.data();
        if (m_detection.bLighting) {
            compared = m_gate.Compensate(24, m_work.data(), m_reference, bytes,
                                         m_motion.MaskMap(tick, frame.info, bytes));
        }
        m_motion.Run(tick, frame.info, m_work.data(), compared, bytes, counted);
        if (m_detection.bLighting) {
            m_gate.Finish(m_reference);
        }
        const bool bLighting =
            m_detection.bLighting &&
            IsLightingChange(m_motion.ChangedPercent(), m_detection.nLightingShare);
        const bool bMotion = m_motion.AboveLevel(tick.m_nDetectionLevel) && !bLighting && !bSwitch;
        m_nMotionTicks = bMotion ? m_nMotionTicks + 1 : 0;
        return bMotion && m_nMotionTicks * TickMs > int64_t(tick.m_dDetectionTime * 1000);
    }

private:
    CCameraSettings m_settings;
    CDetectionSettings m_detection;
    std::vector<uint8_t> m_work;
    std::vector<uint8_t> m_reference;
    CMotionPass m_motion;
    CLightingGate m_gate;
    CNightProfile m_night;
    CFlapCells m_flap;
    int64_t m_nMotionTicks = 0;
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
    {"all", {{"lighting", "1"}, {"night_margin", "15"}, {"night_level", "2"}, {"flap", "1"}}},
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
    return std::make_unique<CPartsRunner>(CameraOf(options));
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
                         const cv::Rect patch(picture.cols / 5, picture.rows / 5, 48, 48);
                         cv::Mat area = picture(patch);
                         area.convertTo(area, -1, k % 2 == 0 ? 1.3 : 0.8, 0);
                         return Noisy(picture, *random);
                     }});
    return cases;
}

// Events of a run of the case's ticks.
int RunCase(const CHardCase& hard, ITickRunner& runner) {
    int events = 0;
    for (int k = 0; k < CaseTicks; ++k) {
        events += runner.Tick(FrameOf(hard.frame(k)), k * TickMs) ? 1 : 0;
    }
    return events;
}

// Stretches of a clip's ticks with still stretches of its background between them; the
// periods of the events.
struct CPeriodRun {
    int nPeriods = 0;
    int nEvents = 0;
};

CPeriodRun RunStretches(const CClip& clip, int stretches, int stretchTicks, int stillTicks,
                        ITickRunner& runner) {
    std::mt19937 random(3);
    CMotionPeriods periods(ReadDetectionSettings(CCameraSettings{}).nPeriodGapMs);
    CPeriodRun run;
    int64_t now = 0;
    int next = 0;
    const auto tick = [&](const cv::Mat& picture) {
        while (periods.Tick(now)) {
            ++run.nPeriods;
        }
        if (runner.Tick(FrameOf(picture), now)) {
            ++run.nEvents;
            periods.Event(run.nEvents, now, 0.0);
        }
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
    while (periods.Close()) {
        ++run.nPeriods;
    }
    return run;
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
        // Three stretches of 20 s of vtest, 40 s of its background before, between and after.
        std::printf(
            "\nPeriods and events of three 20 s stretches of vtest 40 s apart\n\n");
        std::printf("| option set | periods | events |\n|---|---|---|\n");
        for (const COptionSet& options : OptionSets) {
            const std::unique_ptr<ITickRunner> runner = MakeRunner(options);
            const CPeriodRun run = RunStretches(clips[0], 3, 50, 100, *runner);
            std::printf("| %s | %d | %d |\n", options.szName, run.nPeriods, run.nEvents);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

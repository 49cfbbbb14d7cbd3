#include "actions/PeriodLog.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int64_t TickMs = ViewTickMs;
constexpr int32_t Width = 96;
constexpr int32_t Height = 64;

// A still scene with texture (so a change of brightness changes every pixel by its own
// amount), times gain, with a bright square at column x (none when negative) and, when
// flicker, a 32 x 32 cell at the top left brightened.
CTestFrame Scene(double gain, int x = -1, bool bGrey = false, bool bFlicker = false) {
    CTestFrame frame(Width, Height, 24);
    for (int y = 0; y < Height; ++y) {
        for (int c = 0; c < Width; ++c) {
            const int base = 70 + (c * 7 + y * 13) % 80;
            int b = base + 40;
            int g = base;
            int r = base - 40;
            if (x >= 0 && c >= x && c < x + 12 && y >= 20 && y < 32) {
                b = g = r = 240;
            }
            if (bFlicker && c < 32 && y < 32) {
                b += 60;
                g += 60;
                r += 60;
            }
            if (bGrey) {
                b = g = r = (b + g + r) / 3;
            }
            const auto level = [gain](int v) {
                return uint8_t(std::clamp<long>(std::lround(v * gain), 0, 255));
            };
            frame.SetPixel24(y * Width + c, level(b), level(g), level(r));
        }
    }
    return frame;
}

// Records what the chain hears of periods and labels, after the real chain.
class CPeriodRecorder : public IEventAction {
public:
    void OnEvent(CEvent& event) override {
        if (event.eCause == ECause::Motion) {
            aEvents.push_back(event);
            aEvents.back().pInfo = nullptr;
            aEvents.back().pBits = nullptr;
            // The frame the event came with: the square's row, as stored.
            aFrames.emplace_back(event.pBits, event.pBits + event.pInfo->biSizeImage);
        }
    }
    void OnPeriodStart(const CMotionPeriod& period) override { aStarts.push_back(period); }
    void OnPeriodEnd(const CMotionPeriod& period) override { aEnds.push_back(period); }

    std::vector<CEvent> aEvents;
    std::vector<std::vector<uint8_t>> aFrames;
    std::vector<CMotionPeriod> aStarts;
    std::vector<CMotionPeriod> aEnds;
};

class DetectionTickTest : public ::testing::Test, public CEngineTest {
protected:
    DetectionTickTest() {
        m_settings.m_nMarginLevel = 10;
        m_settings.m_nDetectionLevel = 1;
        auto pRecorder = std::make_unique<CPeriodRecorder>();
        m_pRecorder = pRecorder.get();
        m_engine.AddAction(std::move(pRecorder));
    }
    // One tick on frame, then the clock moves on a tick.
    bool Step(CTestFrame& frame) {
        const bool processed = Tick(frame);
        m_clock.Step(TickMs);
        return processed;
    }
    // A first tick that only takes the scene as the reference (the first tick compares
    // against black).
    void Prime(CTestFrame& frame) {
        m_settings.m_bMotionDetection = 0;
        Step(frame);
        m_settings.m_bMotionDetection = 1;
    }
    CPeriodRecorder* m_pRecorder = nullptr;
};

} // namespace

// Tick by tick, what the engine made of a short sequence with each option set: 'M' a motion
// event, 'L' a lighting change (no event), '.' neither.
TEST_F(DetectionTickTest, DecisionTickByTick) {
    struct CCase {
        const char* what;
        std::vector<std::pair<const char*, const char*>> keys;
        int ticks;
        std::function<CTestFrame(int k)> frame;
        const char* decisions;
    };
    const auto step = [](double gain) {
        return [gain](int k) { return Scene(k >= 3 ? gain : 1.0); };
    };
    const auto walker = [](int k) { return Scene(1.0, k >= 2 && k < 5 ? 10 + 12 * k : -1); };
    const CCase cases[] = {
        // The first tick compares against a black reference: with the lighting gate it is a
        // lighting change, without it motion.
        {"brightness +40 %, plain", {}, 6, step(1.4), "M..M.."},
        {"brightness +40 %, lighting", {{"lighting", "1"}}, 6, step(1.4), "L..L.."},
        {"brightness -40 %, lighting", {{"lighting", "1"}}, 6, step(0.6), "L..L.."},
        {"a square walks in, lighting", {{"lighting", "1"}}, 7, walker, "L.MMMM."},
        {"a lighting share of 100 % never calls lighting",
         {{"lighting", "1"}, {"lighting_share", "100"}},
         4,
         step(1.0),
         "M..."},
        // The tick whose frame jumps to grey only renews the reference.
        {"IR switch, plain", {}, 6, [](int k) { return Scene(1.0, -1, k >= 3); }, "M..M.."},
        {"IR switch, night profile",
         {{"night_margin", "10"}, {"night_level", "1"}},
         6,
         [](int k) { return Scene(1.0, -1, k >= 3); },
         "M....."},
        // A cell that flickers on every tick stops counting; a square crossing into still
        // cells still fires.
        {"flickering cell, plain",
         {},
         12,
         [](int k) { return Scene(1.0, -1, false, k % 2 == 1); },
         "MMMMMMMMMMMM"},
        {"flickering cell, flap",
         {{"flap", "1"}},
         12,
         [](int k) { return Scene(1.0, k >= 10 ? 40 + 12 * (k - 10) : -1, false, k % 2 == 1); },
         "MMMMMM....MM"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CEngineTest camera;
        camera.m_settings.m_nMarginLevel = 10;
        camera.m_settings.m_nDetectionLevel = 1;
        for (const auto& [key, value] : c.keys) {
            camera.m_settings.SetExtension(key, value);
        }
        std::string decisions;
        for (int k = 0; k < c.ticks; ++k) {
            CTestFrame frame = c.frame(k);
            const size_t before = camera.StoreCount();
            ASSERT_TRUE(camera.Tick(frame));
            camera.m_clock.Step(TickMs);
            decisions += camera.StoreCount() > before         ? 'M'
                         : camera.m_engine.LastTickLighting() ? 'L'
                                                              : '.';
        }
        EXPECT_EQ(decisions, c.decisions);
    }
}

TEST_F(DetectionTickTest, LightingChangesAreCountedAndTheNightProfileIsSaidOnceEachWay) {
    m_settings.SetExtension("lighting", "1");
    m_settings.SetExtension("night_margin", "30");
    m_settings.SetExtension("night_level", "5");
    CTestFrame day = Scene(1.0);
    CTestFrame bright = Scene(1.5);
    CTestFrame grey = Scene(1.5, -1, true);
    for (CTestFrame* frame : {&day, &bright, &day, &bright}) {
        Step(*frame);
    }
    // The first tick (against a black reference) and the three steps, which the gate
    // compensated.
    EXPECT_EQ(m_engine.LightingTicks(), 4);
    EXPECT_EQ(m_calls.size(), 0u);
    // Grey frames for longer than the switch takes, then colour again.
    for (int k = 0; k < 12; ++k) {
        Step(grey);
    }
    EXPECT_TRUE(m_engine.Night());
    EXPECT_EQ(m_engine.LastTickLevel(), 5);
    for (int k = 0; k < 12; ++k) {
        Step(bright);
    }
    EXPECT_FALSE(m_engine.Night());
    EXPECT_EQ(m_log.Lines(),
              (std::vector<std::string>{
                  "ombrelix: camera: night profile on: grey frames: margin 30 %, level 5 %",
                  "ombrelix: camera: day profile on: colour frames: margin 10 %, level 1 %"}));
    EXPECT_EQ(m_calls.size(), 0u);
}

// Two stretches of motion 40 s apart: two periods, each told when it starts (with its first
// event) and when it ends (a period_gap after its last motion), and written to the period log.
TEST_F(DetectionTickTest, TwoStretchesFortySecondsApartAreTwoPeriods) {
    m_settings.SetExtension("periods", "1");
    m_settings.m_bStoreLog = 1;
    CTestFrame still = Scene(1.0);
    Prime(still);
    Step(still);
    const auto stretch = [&](int ticks) {
        for (int k = 0; k < ticks; ++k) {
            CTestFrame frame = Scene(1.0, 4 + 6 * k);
            Step(frame);
        }
    };
    const auto quiet = [&](int64_t ms) {
        for (int64_t t = 0; t < ms; t += TickMs) {
            Step(still);
        }
    };
    const int64_t firstStart = m_clock.Now();
    stretch(10); // 10 motion ticks, and the tick back to the still scene
    quiet(40000);
    EXPECT_EQ(m_pRecorder->aStarts.size(), 1u);
    ASSERT_EQ(m_pRecorder->aEnds.size(), 1u);
    stretch(5);
    quiet(29000);
    EXPECT_EQ(m_pRecorder->aEnds.size(), 1u) << "the second period lasts until its gap is over";
    quiet(2000);

    const std::vector<CMotionPeriod>& ends = m_pRecorder->aEnds;
    ASSERT_EQ(ends.size(), 2u);
    ASSERT_EQ(m_pRecorder->aStarts.size(), 2u);
    EXPECT_EQ(m_pRecorder->aStarts[0].nNumber, 1);
    EXPECT_EQ(m_pRecorder->aStarts[0].nEvents, 1);
    EXPECT_EQ(ends[0].nNumber, 1);
    EXPECT_EQ(ends[0].nEvents, 11);
    EXPECT_EQ(ends[0].nLastEvent, 11);
    EXPECT_EQ(ends[0].nStartTime, firstStart);
    EXPECT_EQ(ends[0].nEndTime - ends[0].nStartTime, 4); // 4.0 s from the first to the last tick
    EXPECT_EQ(ends[1].nNumber, 12);
    EXPECT_EQ(ends[1].nEvents, 6);
    // The events carry their period: the first opens it, the others name it.
    const std::vector<CEvent>& events = m_pRecorder->aEvents;
    ASSERT_EQ(events.size(), 17u);
    EXPECT_TRUE(events[0].bOpensPeriod);
    EXPECT_EQ(events[0].Period(), 1);
    EXPECT_FALSE(events[5].bOpensPeriod);
    EXPECT_EQ(events[5].Period(), 1);
    EXPECT_EQ(events[11].Period(), 12);

    std::ifstream log(PeriodLogPath(m_settings));
    std::vector<std::string> kinds;
    for (std::string line; std::getline(log, line);) {
        kinds.push_back(line.substr(0, line.find('\t')) + " " +
                        line.substr(line.find('\t') + 1,
                                    line.find('\t', line.find('\t') + 1) - line.find('\t') - 1));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"start 1", "end 1", "start 12", "end 12"}));
}

TEST_F(DetectionTickTest, WithoutPeriodsNothingHearsOfThem) {
    CTestFrame still = Scene(1.0);
    Prime(still);
    for (int k = 0; k < 5; ++k) {
        CTestFrame frame = Scene(1.0, 4 + 6 * k);
        Step(frame);
    }
    for (int k = 0; k < 100; ++k) {
        Step(still);
    }
    m_engine.Close();
    EXPECT_EQ(m_pRecorder->aEvents.size(), 6u);
    EXPECT_TRUE(m_pRecorder->aStarts.empty());
    EXPECT_TRUE(m_pRecorder->aEnds.empty());
    EXPECT_EQ(m_pRecorder->aEvents[0].Period(), 0);
}

// The box costs a plain pass a tenth more: only a camera with an action that reports it (or
// an object check) has it.
TEST_F(DetectionTickTest, TheBoxIsWorkedOutOnlyForACameraThatNeedsIt) {
    class CBoxReader : public IEventAction {
    public:
        bool WantsBox() const override { return true; }
        void OnEvent(CEvent&) override {}
    };
    CTestFrame still = Scene(1.0);
    CTestFrame moved = Scene(1.0, 20);
    Prime(still);
    Step(moved);
    m_engine.AddAction(std::make_unique<CBoxReader>());
    Step(still);
    ASSERT_EQ(m_pRecorder->aEvents.size(), 2u);
    EXPECT_TRUE(m_pRecorder->aEvents[0].box.Empty());
    // The square left columns 20 .. 31 of rows 20 .. 31 (from the top: a bottom-up frame).
    EXPECT_EQ(m_pRecorder->aEvents[1].box, (CEventBox{20, Height - 32, 12, 12}));
}

TEST_F(DetectionTickTest, ThePeriodInProgressEndsWithTheCamera) {
    m_settings.SetExtension("periods", "1");
    CTestFrame still = Scene(1.0);
    Prime(still);
    CTestFrame moved = Scene(1.0, 20);
    Step(moved);
    EXPECT_EQ(m_pRecorder->aStarts.size(), 1u);
    m_engine.Close();
    ASSERT_EQ(m_pRecorder->aEnds.size(), 1u);
    EXPECT_EQ(m_pRecorder->aEnds[0].nEvents, 1);
    m_engine.Close();
    EXPECT_EQ(m_pRecorder->aEnds.size(), 1u);
}

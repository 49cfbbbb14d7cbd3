#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// A still grey scene with motion detection off: every event is a scheduled capture.
class CScheduleCamera : public CEngineTest {
public:
    CScheduleCamera() : m_frame(4, 4, 24) {
        m_frame.Fill(80);
        m_settings.m_bMotionDetection = 0;
        m_settings.m_bSchedule = 1;
    }
    // The captures of one tick at calendar time now.
    size_t TickAt(int64_t now) {
        m_clock.SetNow(now);
        const size_t before = StoreCount();
        EXPECT_TRUE(Tick(m_frame));
        return StoreCount() - before;
    }
    std::string Pattern(int ticks, int64_t now) {
        std::string captured;
        for (int i = 0; i < ticks; ++i) {
            captured += TickAt(now) == 1 ? 'x' : '.';
        }
        return captured;
    }
    // The ticks until the next capture (that tick included) in a period covering every
    // time; 0 when none comes within limit ticks.
    int TicksToCapture(int limit) {
        m_settings.m_bSchedule = 1;
        m_settings.m_schedule = {{INT32_MIN, INT32_MAX}};
        for (int tick = 1; tick <= limit; ++tick) {
            if (TickAt(0) == 1) {
                return tick;
            }
        }
        return 0;
    }

    CTestFrame m_frame;
};

class ScheduleTest : public ::testing::Test, public CScheduleCamera {};

TEST_F(ScheduleTest, PeriodsIncludeBothEnds) {
    struct Case {
        const char* szName;
        std::list<CapturePeriod> schedule;
        int64_t now;
        int32_t nSchedule;
        size_t nCaptures;
    };
    const Case cases[] = {
        {"start equals stop", {{5000, 5000}}, 5000, 1, 1},
        {"second after a one-second period", {{5000, 5000}}, 5001, 1, 0},
        {"now at start", {{5000, 6000}}, 5000, 1, 1},
        {"second before start", {{5000, 6000}}, 4999, 1, 0},
        {"now at stop", {{5000, 6000}}, 6000, 1, 1},
        {"second after stop", {{5000, 6000}}, 6001, 1, 0},
        {"later period of an unsorted list", {{9000, 9500}, {100, 200}}, 150, 1, 1},
        {"overlapping periods count once", {{100, 300}, {200, 400}}, 250, 1, 1},
        {"empty list", {}, 5000, 1, 0},
        {"schedule off", {{0, INT32_MAX}}, 5000, 0, 0},
        {"schedule not exactly 1", {{0, INT32_MAX}}, 5000, 2, 0},
        {"full 32-bit range", {{INT32_MIN, INT32_MAX}}, INT32_MAX, 1, 1},
        {"beyond the 32-bit range", {{INT32_MIN, INT32_MAX}}, int64_t(INT32_MAX) + 1, 1, 0},
    };
    for (const Case& c : cases) {
        CScheduleCamera camera;
        camera.m_settings.m_nCaptureFrequency = 60; // 150 ticks
        camera.m_settings.m_bSchedule = c.nSchedule;
        camera.m_settings.m_schedule = c.schedule;
        camera.m_clock.SetNow(c.now);
        ASSERT_TRUE(camera.Tick(m_frame));
        EXPECT_EQ(camera.StoreCount(), c.nCaptures) << c.szName;
        // A capture starts the countdown; a tick without one leaves it as it was.
        EXPECT_EQ(camera.TicksToCapture(200), c.nCaptures == 1 ? 150 : 1) << c.szName;
    }
}

TEST_F(ScheduleTest, ReloadIsTheFrequencyInTicks) {
    struct Case {
        int32_t nFrequency;
        int32_t nReload;
        const char* szPattern;
    };
    const Case cases[] = {
        {60, 150, "x......."}, {1, 2, "x.x.x.x."},  {3, 7, "x......x"},
        {0, 0, "xxxxxxxx"},    {-7, 0, "xxxxxxxx"}, {INT32_MAX, INT32_MAX, "x......."},
    };
    for (const Case& c : cases) {
        CScheduleCamera camera;
        camera.m_settings.m_schedule = {{0, 10000}};
        camera.m_settings.m_nCaptureFrequency = c.nFrequency;
        EXPECT_EQ(camera.Pattern(8, 5000), c.szPattern) << c.nFrequency;
        if (c.nReload > 1 && c.nReload < 1000) {
            CScheduleCamera counted;
            counted.m_settings.m_nCaptureFrequency = c.nFrequency;
            ASSERT_EQ(counted.TicksToCapture(1), 1);
            EXPECT_EQ(counted.TicksToCapture(1000), c.nReload) << c.nFrequency;
        }
    }
}

TEST_F(ScheduleTest, CountdownStandsStillBetweenPeriods) {
    m_settings.m_nCaptureFrequency = 3; // 7 ticks
    m_settings.m_schedule = {{1000, 1010}, {2000, 2010}};
    EXPECT_EQ(Pattern(3, 1005), "x..");
    EXPECT_EQ(Pattern(20, 1500), std::string(20, '.'));
    // Five ticks were left of the countdown when the first period ended.
    EXPECT_EQ(Pattern(6, 2000), "....x.");
}

TEST_F(ScheduleTest, CapturesAreNumberedAndLoggedWithZeros) {
    m_settings.m_bStoreLog = 1;
    m_settings.m_nCaptureFrequency = 0;
    m_settings.m_schedule = {{0, 10}};
    TickAt(5);
    TickAt(6);
    const std::vector<CEventCall> expected = {
        StoreCall(ECause::Capture, 1), LogCall(ECause::Capture, 1, 0, 0, 0, 0, 0),
        StoreCall(ECause::Capture, 2), LogCall(ECause::Capture, 2, 0, 0, 0, 0, 0)};
    EXPECT_EQ(m_calls, expected);
}

} // namespace

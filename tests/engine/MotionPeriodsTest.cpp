#include "engine/MotionPeriods.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t TickMs = 400;
constexpr int64_t GapMs = 30000;

// Motion ticks from startMs for durationMs, each an event numbered from *sequence on; every
// ended period is collected.
void Stretch(CMotionPeriods& periods, int64_t startMs, int64_t durationMs, int32_t& sequence,
             std::vector<CMotionPeriod>& ended) {
    for (int64_t t = startMs; t < startMs + durationMs; t += TickMs) {
        while (auto period = periods.Tick(t)) {
            ended.push_back(*period);
        }
        periods.Event(++sequence, t, double(t % 7000) / 1000.0);
    }
}

void Still(CMotionPeriods& periods, int64_t startMs, int64_t durationMs,
           std::vector<CMotionPeriod>& ended) {
    for (int64_t t = startMs; t < startMs + durationMs; t += TickMs) {
        while (auto period = periods.Tick(t)) {
            ended.push_back(*period);
        }
    }
}

} // namespace

TEST(MotionPeriods, StretchesFortySecondsApartAreTwoPeriods) {
    CMotionPeriods periods(GapMs);
    std::vector<CMotionPeriod> ended;
    int32_t sequence = 100;
    Stretch(periods, 0, 8000, sequence, ended); // events 101..120
    Still(periods, 8000, 40000, ended);
    Stretch(periods, 48000, 4000, sequence, ended); // events 121..130
    Still(periods, 52000, 40000, ended);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].nNumber, 101);
    EXPECT_EQ(ended[0].nStartMs, 0);
    EXPECT_EQ(ended[0].nEndMs, 7600);
    EXPECT_EQ(ended[0].nEvents, 20);
    EXPECT_DOUBLE_EQ(ended[0].dStrongest, 6.8);
    EXPECT_EQ(ended[1].nNumber, 121);
    EXPECT_EQ(ended[1].nStartMs, 48000);
    EXPECT_EQ(ended[1].nEndMs, 51600);
    EXPECT_EQ(ended[1].nEvents, 10);
    EXPECT_EQ(periods.Open(), nullptr);
}

TEST(MotionPeriods, GapsShorterThanTheGapJoinAndTheEndComesAfterIt) {
    struct {
        int64_t stillMs;
        size_t periods;
    } const cases[] = {{20000, 1}, {29600, 1}, {30000, 2}, {40000, 2}};
    for (const auto& c : cases) {
        CMotionPeriods periods(GapMs);
        std::vector<CMotionPeriod> ended;
        int32_t sequence = 0;
        // The first stretch's last tick is at 3600; the second's first one stillMs later.
        Stretch(periods, 0, 4000, sequence, ended);
        Still(periods, 4000, c.stillMs - TickMs, ended);
        Stretch(periods, 3600 + c.stillMs, 2000, sequence, ended);
        const size_t endedBeforeClose = ended.size();
        ended.push_back(*periods.Close());
        EXPECT_EQ(ended.size(), c.periods) << c.stillMs;
        EXPECT_EQ(endedBeforeClose, c.periods - 1) << c.stillMs;
        EXPECT_EQ(ended.back().nEndMs, 3600 + c.stillMs + 1600) << c.stillMs;
    }
}

// A period opened by motion before its first event (the event waits for an object check)
// takes the number of that event; labels and clips are kept once each.
TEST(MotionPeriods, NumberLabelsAndClips) {
    CMotionPeriods periods(GapMs);
    EXPECT_TRUE(periods.Motion(1000, 2.0));
    EXPECT_FALSE(periods.Motion(1400, 9.0));
    ASSERT_NE(periods.Open(), nullptr);
    EXPECT_EQ(periods.Open()->nNumber, 0);
    periods.Label("person");
    periods.Event(7, 1800, 3.0);
    periods.Event(8, 2200, 4.0);
    periods.Label("person");
    periods.Label("car");
    periods.Clip("/store/clip-7.mp4");
    periods.Clip("/store/clip-7.mp4");
    EXPECT_FALSE(periods.Tick(2200 + GapMs - 1).has_value());
    const std::optional<CMotionPeriod> ended = periods.Tick(2200 + GapMs);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(
        *ended,
        (CMotionPeriod{7, 1000, 2200, 0, 0, 2, 8, 9.0, {"person", "car"}, {"/store/clip-7.mp4"}}));
    EXPECT_FALSE(periods.Close().has_value());
    // A motion tick long after the end opens a new period even before Tick saw the gap.
    periods.Motion(100000, 1.0);
    EXPECT_TRUE(periods.Motion(200000, 1.0));
    EXPECT_EQ(periods.Tick(200000)->nStartMs, 100000);
    EXPECT_EQ(periods.Open()->nStartMs, 200000);
}

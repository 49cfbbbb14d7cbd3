#include "browser/PeriodLogReader.h"

#include "actions/PeriodLog.h"
#include "tests/DiagnosticLog.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/SteppedClock.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

struct LineCase {
    const char* line;
    bool bTaken;
};

// What the reader takes of a line and what it leaves: a line of another kind, a number that
// is none, an end without its cells or with a time that is none never makes a period.
TEST(PeriodLogReaderTest, TakesTheLinesOfThePeriodLogOnly) {
    const LineCase cases[] = {
        {"start\t7\t10:00:00/06-01-2026", true},
        {"end\t7\t10:00:00/06-01-2026\t10:02:05/06-01-2026\t12\t18\t4.50\tperson,dog", true},
        {"end\t9\t10:00:00/06-01-2026\t10:02:05/06-01-2026\t1\t9\t4.50", true}, // no labels
        {"object\t8\tperson\t0.870\t1\t2\t30\t60", true},
        {"start\t0\t10:00:00/06-01-2026", false},
        {"start\t-3\t10:00:00/06-01-2026", false},
        {"start\t7x\t10:00:00/06-01-2026", false},
        {"begin\t7\t10:00:00/06-01-2026", false},
        {"end\t7\t10:00:00/06-01-2026\t10:02:05/06-01-2026\t12", false},
        {"end\t7\t10:00:00/06-01-2026\tyesterday\t12\t18\t4.50\t", false},
        {"end\t7\t10:00:00/06-01-2026\t10:02:05/06-01-2026\tmany\t18\t4.50\t", false},
        {"object\t8\t\t0.870\t1\t2\t30\t60", false},
        {"", false},
    };
    CTempDir dir;
    const CEventNames names(BrowserCamera(dir.Path()));
    for (const LineCase& c : cases) {
        CPeriodLogReader reader(names);
        EXPECT_EQ(reader.ParseLine(c.line), c.bTaken) << c.line;
    }

    CPeriodLogReader reader(names);
    ASSERT_TRUE(reader.ParseLine(cases[0].line));
    ASSERT_EQ(reader.Periods().size(), 1u);
    EXPECT_TRUE(reader.Periods().at(7).Open());
    EXPECT_EQ(reader.Periods().at(7).nLocalStart, LocalSecondsOf(2026, 6, 1, 10, 0, 0));
    ASSERT_TRUE(reader.ParseLine(cases[1].line));
    const CPeriodRecord& period = reader.Periods().at(7);
    EXPECT_FALSE(period.Open());
    EXPECT_EQ(period.nLocalEnd, LocalSecondsOf(2026, 6, 1, 10, 2, 5));
    EXPECT_EQ(period.nEvents, 12);
    EXPECT_EQ(period.nLastEvent, 18);
    EXPECT_EQ(period.aLabels, (std::vector<std::string>{"person", "dog"}));
    ASSERT_TRUE(reader.ParseLine(cases[3].line));
    EXPECT_EQ(reader.Labels().at(8).strLabel, "person");
    EXPECT_FLOAT_EQ(reader.Labels().at(8).fScore, 0.87f);
}

// The camera's own period log read as it grows: what the action writes is what the browser
// reads, each update reads only what was added, and a log that was replaced is read again
// from its start.
TEST(PeriodLogReaderTest, FollowsTheLogTheCameraWrites) {
    CTempDir dir;
    const CCameraSettings camera = BrowserCamera(dir.Path());
    const auto pSettings = std::make_shared<const CCameraSettings>(camera);
    CSteppedClock clock;
    CDiagnosticLog log;
    CFailureTracker failures(log, "cam");
    CPeriodLog writer(clock, failures);
    writer.OnSettings(pSettings);
    CPeriodLogReader reader{CEventNames(camera)};
    EXPECT_FALSE(reader.Update()) << "no log yet";

    const int64_t start = CSteppedClock::DefaultNow;
    const auto local = [&](int64_t time) {
        const std::tm t = clock.LocalTime(time);
        return LocalSecondsOf(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                              t.tm_sec);
    };
    CMotionPeriod period;
    period.nNumber = 5;
    period.nStartTime = start;
    writer.OnPeriodStart(period);
    ASSERT_TRUE(reader.Update());
    ASSERT_EQ(reader.Periods().count(5), 1u);
    EXPECT_TRUE(reader.Periods().at(5).Open());
    EXPECT_EQ(reader.Periods().at(5).nLocalStart, local(start));
    EXPECT_FALSE(reader.Update()) << "nothing new";

    CEvent event;
    event.nSequence = 6;
    event.object = {"person", 0.91f, {10, 20, 64, 128}};
    writer.OnEvent(event);
    period.nEndTime = start + 75;
    period.nEvents = 9;
    period.nLastEvent = 13;
    period.dStrongest = 7.25;
    period.aLabels = {"person"};
    writer.OnPeriodEnd(period);
    ASSERT_TRUE(reader.Update());
    const CPeriodRecord& ended = reader.Periods().at(5);
    EXPECT_EQ(ended.nLocalEnd, local(start + 75));
    EXPECT_EQ(ended.nEvents, 9);
    EXPECT_EQ(ended.nLastEvent, 13);
    EXPECT_EQ(ended.aLabels, (std::vector<std::string>{"person"}));
    ASSERT_EQ(reader.Labels().count(6), 1u);
    EXPECT_NEAR(reader.Labels().at(6).fScore, 0.91f, 1e-3);

    // Replaced by a log with another period only.
    const std::string path = PeriodLogPath(camera);
    std::filesystem::remove(path);
    period.nNumber = 20;
    writer.OnPeriodStart(period);
    ASSERT_TRUE(reader.Update());
    EXPECT_EQ(reader.Periods().size(), 1u);
    EXPECT_EQ(reader.Periods().count(20), 1u);
    EXPECT_TRUE(reader.Labels().empty());
    EXPECT_TRUE(log.Lines().empty()) << log.Joined();
}

} // namespace

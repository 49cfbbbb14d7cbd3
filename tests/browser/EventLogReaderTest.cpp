#include "browser/EventLogReader.h"

#include "tests/browser/BrowserTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(EventLogReaderTest, TimeCellsMonthFirstAndOldDayFirstOnes) {
    struct CCase {
        const char* pszCell;
        int64_t nExpected;
    };
    const CCase cases[] = {
        {"14:05:09/03-02-2001", 983541909}, // 2001-03-02 14:05:09 counted as UTC
        {"14:05:09/12-31-2026", LocalSecondsOf(2026, 12, 31, 14, 5, 9)},
        {"00:00:00/02-29-2024", LocalSecondsOf(2024, 2, 29, 0, 0, 0)},
        {"23:59:59/25-12-2000", LocalSecondsOf(2000, 12, 25, 23, 59, 59)}, // day first
        {"14:05:09/13-13-2001", 0},
        {"14:05:09/00-02-2001", 0},
        {"14:05:09-03-02-2001", 0},
        {"14:05:09/03-02-01", 0},
        {"(123,045)", 0},
        {"", 0},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(CEventLogReader::ParseTime(c.pszCell), c.nExpected) << c.pszCell;
    }
}

TEST(EventLogReaderTest, LinesOfThisCameraWhateverItsColumns) {
    const CEventNames names(BrowserCamera("/cam", 2));
    struct CCase {
        const char* pszLine;
        bool bOurs;
        int32_t nSequence;
        EEventCause eCause;
        int64_t nTime;
    };
    const int64_t time = LocalSecondsOf(2001, 3, 2, 14, 5, 9);
    const CCase cases[] = {
        {"12\t14:05:09/03-02-2001\t02\timg000012-02\tdetect.\t(123,045)\t(010,020,030)\t", true, 12,
         EEventCause::Motion, time},
        {"img000013-02\t", true, 13, EEventCause::Unknown, 0},
        {"img1234567-02\tcapture\t", true, 1234567, EEventCause::Capture, 0},
        {"14:05:09/03-02-2001\timg000014-02\t", true, 14, EEventCause::Unknown, time},
        {"Seq#\tTime-Date\t\tCamara\tFile Name\tcause\t", false, 0, EEventCause::Unknown, 0},
        {"12\t14:05:09/03-02-2001\timg000012-03\tdetect.\t", false, 0, EEventCause::Unknown, 0},
        {"12\t14:05:09/03-02-2001\tpic000012-02\tdetect.\t", false, 0, EEventCause::Unknown, 0},
        {"img00012-02\t", false, 0, EEventCause::Unknown, 0},
        {"", false, 0, EEventCause::Unknown, 0},
    };
    for (const CCase& c : cases) {
        int32_t sequence = 0;
        CLogEntry entry;
        ASSERT_EQ(CEventLogReader::ParseLine(c.pszLine, names, sequence, entry), c.bOurs)
            << c.pszLine;
        if (c.bOurs) {
            EXPECT_EQ(sequence, c.nSequence) << c.pszLine;
            EXPECT_EQ(entry.eCause, c.eCause) << c.pszLine;
            EXPECT_EQ(entry.nLocalTime, c.nTime) << c.pszLine;
        }
    }
}

TEST(EventLogReaderTest, FollowsTheLogAsItGrowsIsCutOrReplaced) {
    CTempDir dir;
    const CCameraSettings camera = BrowserCamera(dir.Path());
    const std::string log = dir.File("log00.txt");
    CEventLogReader reader{CEventNames(camera)};
    EXPECT_FALSE(reader.Update()) << "no log yet";

    AppendLogLine(log, "Seq#\tTime-Date\t\tFile Name\tcause\t");
    AppendLogLine(log, EventLogLine(camera, 1, "10:00:00/06-01-2026"));
    EXPECT_TRUE(reader.Update());
    EXPECT_EQ(reader.Entries().size(), 1u);
    EXPECT_FALSE(reader.Update()) << "nothing new";

    // A line caught half-written waits until its last tab is there.
    const std::string line = EventLogLine(camera, 2, "10:00:01/06-01-2026", "capture");
    WriteWholeFile(log, ReadWholeFile(log) + "\n" + line.substr(0, 10));
    reader.Update();
    EXPECT_FALSE(reader.Entries().contains(2));
    WriteWholeFile(log, ReadWholeFile(log) + line.substr(10));
    EXPECT_TRUE(reader.Update());
    ASSERT_TRUE(reader.Entries().contains(2));
    EXPECT_EQ(reader.Entries().at(2).eCause, EEventCause::Capture);

    // Lines with CR LF breaks, as a log copied from elsewhere has them.
    std::ofstream(log, std::ios::binary | std::ios::app)
        << "\r\n"
        << EventLogLine(camera, 3, "10:00:02/06-01-2026");
    reader.Update();
    ASSERT_TRUE(reader.Entries().contains(3));
    EXPECT_EQ(reader.Entries().at(3).nLocalTime, LocalSecondsOf(2026, 6, 1, 10, 0, 2));

    // Cut shorter than what was read: read again from the start.
    WriteWholeFile(log, "\n" + EventLogLine(camera, 9, "10:00:09/06-01-2026"));
    EXPECT_TRUE(reader.Update());
    EXPECT_EQ(reader.Entries().size(), 1u);
    EXPECT_TRUE(reader.Entries().contains(9));

    // Replaced by another file, even a longer one.
    const std::string other = dir.File("other.txt");
    std::string text;
    for (int32_t sequence = 20; sequence < 30; ++sequence) {
        text += "\n" + EventLogLine(camera, sequence, "10:00:20/06-01-2026");
    }
    WriteWholeFile(other, text);
    std::filesystem::rename(other, log);
    EXPECT_TRUE(reader.Update());
    EXPECT_EQ(reader.Entries().size(), 10u);
    EXPECT_FALSE(reader.Entries().contains(9));
}

// A log larger than one read block: lines across the block boundary are read whole.
TEST(EventLogReaderTest, LongLogReadAcrossBlocks) {
    CTempDir dir;
    const CCameraSettings camera = BrowserCamera(dir.Path());
    constexpr int32_t Events = 40000; // about 2 MB of lines
    std::string text;
    for (int32_t sequence = 1; sequence <= Events; ++sequence) {
        text += "\n" + EventLogLine(camera, sequence, "10:00:00/06-01-2026") + "(123,045)\t";
    }
    WriteWholeFile(dir.File("log00.txt"), text);
    CEventLogReader reader{CEventNames(camera)};
    reader.Update();
    ASSERT_EQ(reader.Entries().size(), static_cast<size_t>(Events));
    for (const auto& [sequence, entry] : reader.Entries()) {
        ASSERT_EQ(entry.eCause, EEventCause::Motion) << sequence;
        ASSERT_NE(entry.nLocalTime, 0) << sequence;
    }
}

} // namespace

#include "browser/EventIndex.h"

#include "tests/browser/BrowserTestSupport.h"

#include <ctime>
#include <gtest/gtest.h>

namespace {

constexpr time_t LongAgo = 1700000000; // settled long before any update

TEST(EventIndexTest, EventsOfTheCameraFromFolderAndLogNewestFirst) {
    CTempDir dir;
    const CCameraSettings camera = BrowserCamera(dir.Path());
    for (const char* name :
         {"img000001-00.jpg", "img000001-00.bmp", "img000002-00.dib", "img000003-00.mp4",
          "img000004-00.bmp", "img000005-01.jpg", "pic000006-00.jpg", "temp.jpg", "temp.bmp",
          "imgtimelapse-20260601-00.mp4", "img000007-00.txt", "log00.txt.bak"}) {
        WriteWholeFile(dir.File(name), "x");
    }
    const std::string log = dir.File("log00.txt");
    AppendLogLine(log, "Seq#\tTime-Date\t\tFile Name\tcause\t");
    AppendLogLine(log, EventLogLine(camera, 1, "10:00:01/06-01-2026"));
    AppendLogLine(log, EventLogLine(camera, 2, "10:00:02/06-01-2026", "capture"));
    AppendLogLine(log, EventLogLine(camera, 8, "10:00:08/06-01-2026"));
    // Another camera on the same source writes into the same log.
    AppendLogLine(log, EventLogLine(BrowserCamera(dir.Path(), 0, "pic"), 6, "10:00:06/06-01-2026"));
    SetModified(dir.File("img000004-00.bmp"), LongAgo);

    CEventIndex index{CEventNames(camera)};
    EXPECT_TRUE(index.Update());
    const std::vector<CEventRecord> events = index.Events();
    const std::vector<CEventRecord> expected = {
        {8, LocalSecondsOf(2026, 6, 1, 10, 0, 8), EEventCause::Motion, 0},
        {4, events.size() > 1 ? events[1].nLocalTime : 0, EEventCause::Unknown, EventFile::Bmp},
        {3, events.size() > 2 ? events[2].nLocalTime : 0, EEventCause::Unknown, EventFile::Clip},
        {2, LocalSecondsOf(2026, 6, 1, 10, 0, 2), EEventCause::Capture, EventFile::Dib},
        {1, LocalSecondsOf(2026, 6, 1, 10, 0, 1), EEventCause::Motion,
         EventFile::Jpeg | EventFile::Bmp},
    };
    EXPECT_EQ(events, expected);
    // An event the log does not date takes its file's local time.
    std::tm local{};
    const time_t longAgo = LongAgo;
    localtime_r(&longAgo, &local);
    ASSERT_GT(events.size(), 1u);
    EXPECT_EQ(events[1].nLocalTime, LongAgo + local.tm_gmtoff);
    EXPECT_NE(events[2].nLocalTime, 0);
}

TEST(EventIndexTest, UpdateReadsOnlyWhatChanged) {
    CTempDir dir;
    const CCameraSettings camera = BrowserCamera(dir.Path());
    WriteWholeFile(dir.File("img000001-00.bmp"), "x");
    AppendLogLine(dir.File("log00.txt"), EventLogLine(camera, 1, "10:00:01/06-01-2026"));
    SetModified(dir.Path(), LongAgo);
    CEventIndex index{CEventNames(camera)};
    EXPECT_TRUE(index.Update());
    EXPECT_FALSE(index.Update()) << "neither the folder nor the log changed";

    // The next event: its picture and its line.
    WriteWholeFile(dir.File("img000002-00.bmp"), "x");
    EXPECT_TRUE(index.Update());
    EXPECT_EQ(index.Events().size(), 2u);
    SetModified(dir.Path(), LongAgo + 1);
    EXPECT_TRUE(index.Update());
    EXPECT_FALSE(index.Update());
    AppendLogLine(dir.File("log00.txt"), EventLogLine(camera, 2, "10:00:02/06-01-2026"));
    EXPECT_TRUE(index.Update());
    EXPECT_EQ(index.Events().front().eCause, EEventCause::Motion);

    // The JPEG of an event arrives one event later; a deleted picture leaves the event
    // to its log line.
    WriteWholeFile(dir.File("img000002-00.jpg"), "x");
    std::filesystem::remove(dir.File("img000001-00.bmp"));
    EXPECT_TRUE(index.Update());
    const std::vector<CEventRecord> events = index.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].nFiles, EventFile::Jpeg | EventFile::Bmp);
    EXPECT_EQ(events[1].nFiles, 0);
}

TEST(EventIndexTest, MissingFolderHasNoEvents) {
    CTempDir dir;
    CEventIndex index{CEventNames(BrowserCamera(dir.File("none")))};
    EXPECT_FALSE(index.Update());
    EXPECT_TRUE(index.Events().empty());
}

TEST(EventIndexTest, FileNamesOfAnEvent) {
    const CEventNames names(BrowserCamera("/cam/", 3, "door"));
    // A folder typed with its trailing '/' gives no doubled one.
    EXPECT_EQ(names.Path(12, EventFile::Jpeg), "/cam/door000012-03.jpg");
    EXPECT_EQ(names.Path(12, EventFile::Clip), "/cam/door000012-03.mp4");
    EXPECT_EQ(names.Path(12, EventFile::Jpeg | EventFile::Bmp), "");
    EXPECT_EQ(names.LogPath(), "/cam/log03.txt");
    struct CCase {
        uint8_t nFiles, nPicture, nThumbnail, nOpen;
    };
    const CCase cases[] = {
        {EventFile::Jpeg | EventFile::Bmp | EventFile::Dib | EventFile::Clip, EventFile::Jpeg,
         EventFile::Jpeg, EventFile::Clip},
        {EventFile::Bmp | EventFile::Dib, EventFile::Bmp, EventFile::Bmp, EventFile::Bmp},
        {EventFile::Dib, EventFile::Dib, EventFile::Dib, EventFile::Dib},
        {EventFile::Clip, 0, EventFile::Clip, EventFile::Clip},
        {0, 0, 0, 0},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(CEventNames::Picture(c.nFiles), c.nPicture) << int(c.nFiles);
        EXPECT_EQ(CEventNames::ThumbnailSource(c.nFiles), c.nThumbnail) << int(c.nFiles);
        EXPECT_EQ(CEventNames::FileToOpen(c.nFiles), c.nOpen) << int(c.nFiles);
    }
}

} // namespace

#include "actions/HtmlLog.h"
#include "tests/actions/ActionsTestSupport.h"

#include <array>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

const std::string FullHeader = "Seq#\tTime-Date\t\tCamara\tFile Name\tcause\tposition\tcolor\t";

// Writes one entry of an event numbered sequence through a log of the given settings.
void WriteEntry(CEventLog& log, const CCameraSettings& settings, int32_t sequence, ECause cause,
                std::array<int, 5> where) {
    CEvent event;
    event.eCause = cause;
    event.nSequence = sequence;
    event.nX = where[0];
    event.nY = where[1];
    event.nRed = where[2];
    event.nGreen = where[3];
    event.nBlue = where[4];
    log.OnSettings(std::make_shared<const CCameraSettings>(settings));
    log.OnEvent(event);
}

class EventLogTest : public EngineTest {
protected:
    EventLogTest() {
        m_settings.m_bStoreLog = 1;
        m_settings.m_bLogSequence = 1;
        m_settings.m_bLogTimeDate = 1;
        m_settings.m_bLogCameraNumber = 1;
        m_settings.m_bLogCause = 1;
        m_settings.m_bLogDetectionPosition = 1;
        m_settings.m_bLogDetectionColor = 1;
    }

    void LogMotion(int32_t sequence) {
        WriteEntry(m_log, m_settings, sequence, ECause::Motion, {123, 45, 10, 20, 30});
    }

    std::string CameraLog() const { return ReadWholeFile(m_dir.File("log00.txt")); }
    std::string SharedLog() const { return ReadWholeFile(m_dir.File("log.txt")); }
};

TEST_F(EventLogTest, FirstEntryWritesHeaderThenLineInBothFiles) {
    LogMotion(12);
    const std::string first =
        "\n" + FullHeader +
        "\n12\t14:05:09/03-02-2001\t00\timg000012-00\tdetect.\t(123,045)\t(010,020,030)\t";
    EXPECT_EQ(CameraLog(), first);
    EXPECT_EQ(SharedLog(), first);
    EXPECT_TRUE(m_log.Started());

    // Later entries append their line only; minimum widths let larger numbers through. The
    // date is month-day-year, as the view and the schedule list write dates.
    m_platform.m_now += 86400 * 40 + 3600 * 9;
    WriteEntry(m_log, m_settings, 1234567, ECause::Capture, {0, 0, 0, 0, 0});
    const std::string second = "\n1234567\t23:05:09/04-11-2001\t00\timg1234567-00\tcapture\t"
                               "(000,000)\t(000,000,000)\t";
    EXPECT_EQ(CameraLog(), first + second);
    EXPECT_EQ(SharedLog(), first + second);
}

TEST_F(EventLogTest, ColumnChoicesShapeHeaderAndLine) {
    struct Case {
        const char* what;
        int32_t onlySequence;
        ECause cause;
        const char* text;
    };
    const Case cases[] = {
        {"every optional column off", 0, ECause::Motion, "\nFile Name\t\nimg000001-00\t"},
        {"an unknown cause leaves its cell out", 1, ECause(7),
         "\nSeq#\tFile Name\tcause\t\n1\timg000001-00\t"},
    };
    for (const Case& c : cases) {
        CTempDir dir;
        SetText(m_settings.m_szStoreDir, dir.Path());
        CEventLog log(m_platform, m_failures);
        m_settings.m_bLogSequence = c.onlySequence;
        m_settings.m_bLogTimeDate = 0;
        m_settings.m_bLogCameraNumber = 0;
        m_settings.m_bLogCause = c.onlySequence;
        m_settings.m_bLogDetectionPosition = 0;
        m_settings.m_bLogDetectionColor = 0;
        WriteEntry(log, m_settings, 1, c.cause, {1, 2, 3, 4, 5});
        EXPECT_EQ(ReadWholeFile(dir.File("log00.txt")), c.text) << c.what;
        EXPECT_EQ(ReadWholeFile(dir.File("log.txt")), c.text) << c.what;
    }
}

TEST_F(EventLogTest, TwoCamerasOnOneSourceShareItsFileEachWithItsHeader) {
    CCameraSettings otherSettings = m_settings;
    otherSettings.m_bLogTimeDate = 0;
    otherSettings.m_bLogCause = 0;
    otherSettings.m_bLogDetectionPosition = 0;
    otherSettings.m_bLogDetectionColor = 0;
    otherSettings.m_bLogCameraNumber = 0;
    CEventLog other(m_platform, m_failures);

    m_settings.m_bLogTimeDate = 0;
    m_settings.m_bLogDetectionColor = 0;
    LogMotion(1);
    WriteEntry(other, otherSettings, 1, ECause::Capture, {0, 0, 0, 0, 0});
    LogMotion(2);
    const std::string expected = "\nSeq#\tCamara\tFile Name\tcause\tposition\t"
                                 "\n1\t00\timg000001-00\tdetect.\t(123,045)\t"
                                 "\nSeq#\tFile Name\t"
                                 "\n1\timg000001-00\t"
                                 "\n2\t00\timg000002-00\tdetect.\t(123,045)\t";
    EXPECT_EQ(CameraLog(), expected);
    EXPECT_EQ(SharedLog(), expected);
}

TEST_F(EventLogTest, FileThatCannotBeOpenedForAppendingBringsTheHeaderBack) {
    m_settings.m_bLogTimeDate = 0;
    m_settings.m_bLogCause = 0;
    m_settings.m_bLogDetectionPosition = 0;
    m_settings.m_bLogDetectionColor = 0;
    LogMotion(1);
    // The shared file becomes impossible to open at all: the camera's own file gets the
    // header again before its line.
    fs::remove(m_dir.File("log.txt"));
    fs::create_directory(m_dir.File("log.txt"));
    LogMotion(2);
    EXPECT_EQ(CameraLog(), "\nSeq#\tCamara\tFile Name\t\n1\t00\timg000001-00\t"
                           "\nSeq#\tCamara\tFile Name\t\n2\t00\timg000002-00\t");
}

TEST_F(EventLogTest, CameraFileThatCannotBeOpenedLeavesBothWithoutTheLine) {
    fs::create_directory(m_dir.File("log00.txt"));
    LogMotion(1);
    EXPECT_EQ(SharedLog(), "\n" + FullHeader);
}

TEST_F(EventLogTest, MissingDirectoryLosesTheEntryButStartsTheLog) {
    const std::string store = m_dir.File("later");
    SetText(m_settings.m_szStoreDir, store);
    m_settings.m_bLogTimeDate = 0;
    LogMotion(1);
    EXPECT_FALSE(fs::exists(store));
    EXPECT_TRUE(m_log.Started());

    fs::create_directory(store);
    LogMotion(2);
    const std::string line = "\n2\t00\timg000002-00\tdetect.\t(123,045)\t(010,020,030)\t";
    EXPECT_EQ(ReadWholeFile(store + "/log00.txt"), line);
    EXPECT_EQ(ReadWholeFile(store + "/log.txt"), line);
}

TEST_F(EventLogTest, LongDirectoryAndPrefixAreWrittenInFull) {
    // Beyond 200 characters for the path and the line: nothing is cut and nothing overflows.
    std::string store = m_dir.Path();
    while (store.size() < 190) {
        store += "/abcdefghijklmnopqrstuvwxyz";
    }
    store.resize(MaxTextLength);
    fs::create_directories(store);
    SetText(m_settings.m_szStoreDir, store);
    const std::string prefix(MaxTextLength, 'p');
    SetText(m_settings.m_szNamePrefix, prefix);
    m_settings.m_bLogTimeDate = 0;
    m_settings.m_nVideoSource = 1234;
    LogMotion(7);
    const std::string expected =
        "\n" + std::string("Seq#\tCamara\tFile Name\tcause\tposition\tcolor\t") + "\n7\t1234\t" +
        prefix + "000007-1234\tdetect.\t(123,045)\t(010,020,030)\t";
    EXPECT_EQ(ReadWholeFile(store + "/log1234.txt"), expected);
    EXPECT_EQ(ReadWholeFile(store + "/log.txt"), expected);
}

TEST_F(EventLogTest, ConcurrentWritersNeverMixTheirLines) {
    // Several cameras append to the shared log at once, each line in one locked write.
    constexpr int Writers = 4;
    constexpr int LinesEach = 200;
    SetText(m_settings.m_szNamePrefix, std::string(150, 'n'));
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.emplace_back([this, w] {
            CCameraSettings settings = m_settings;
            settings.m_nVideoSource = w;
            CFailureTracker failures(m_platform, "cam");
            CEventLog log(m_platform, failures);
            for (int i = 1; i <= LinesEach; ++i) {
                WriteEntry(log, settings, i, ECause::Motion, {1, 2, 3, 4, 5});
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    const std::vector<std::string> lines = Lines(SharedLog() + "\n");
    ASSERT_EQ(lines.size(), size_t(1 + Writers * (LinesEach + 1)));
    const std::regex whole("[0-9]+\t14:05:09/03-02-2001\t0[0-3]\tn{150}[0-9]{6}-0[0-3]\t"
                           "detect\\.\t\\(001,002\\)\t\\(003,004,005\\)\t");
    int headers = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        headers += lines[i] == FullHeader ? 1 : 0;
        ASSERT_TRUE(lines[i] == FullHeader || std::regex_match(lines[i], whole)) << lines[i];
    }
    EXPECT_EQ(headers, Writers);
}

TEST_F(EventLogTest, FailureIsReportedOnceWithTheFolderAndOnceWhenItEnds) {
    const std::string store = m_dir.File("later");
    SetText(m_settings.m_szStoreDir, store);
    LogMotion(1);
    LogMotion(2);
    fs::create_directory(store);
    LogMotion(3);
    EXPECT_EQ(m_platform.Reports(),
              (std::vector<std::string>{"ombrelix: cam: cannot write log: " + store +
                                            ": No such file or directory",
                                        "ombrelix: cam: log writing works again: " + store}));
}

// A log name that is a symbolic link (to a file elsewhere) or a pipe is refused and said
// so: the link's target keeps its bytes, and a pipe without a reader holds nothing up.
TEST_F(EventLogTest, LogsAreNotWrittenThroughLinksNorWaitedOnAsPipes) {
    struct CCase {
        const char* szName;
        bool bPipe;
        const char* szReason;
    };
    const CCase cases[] = {
        {"log.txt", false, "a symbolic link, not written through"},
        {"log00.txt", false, "a symbolic link, not written through"},
        {"log.html", false, "a symbolic link, not written through"},
        {"log00.html", false, "a symbolic link, not written through"},
        {"log.txt", true, "not a regular file"},
        {"log00.html", true, "not a regular file"},
    };
    const std::string outside = m_dir.File("outside.txt");
    for (const CCase& c : cases) {
        SCOPED_TRACE(std::string(c.szName) + (c.bPipe ? " pipe" : " link"));
        CTempDir store;
        SetText(m_settings.m_szStoreDir, store.Path());
        m_settings.m_bLogHtml = 1;
        WriteWholeFile(outside, "not a log");
        const std::string named = store.File(c.szName);
        if (c.bPipe) {
            ASSERT_EQ(::mkfifo(named.c_str(), 0600), 0);
        } else {
            fs::create_symlink(outside, named);
        }
        CTestPlatform platform;
        CFailureTracker failures(platform, "cam");
        CEventLog log(platform, failures);
        CHtmlLog html(failures);
        const auto snapshot = std::make_shared<const CCameraSettings>(m_settings);
        CEvent event;
        event.nSequence = 1;
        for (IEventAction* action : std::initializer_list<IEventAction*>{&log, &html}) {
            action->OnSettings(snapshot);
            action->OnEvent(event);
        }
        EXPECT_EQ(ReadWholeFile(outside), "not a log");
        EXPECT_EQ(fs::symlink_status(named).type(),
                  c.bPipe ? fs::file_type::fifo : fs::file_type::symlink);
        const std::vector<std::string> lines = platform.Reports();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(": " + store.Path() + ": " + c.szReason), std::string::npos)
            << lines[0];
    }
}

} // namespace

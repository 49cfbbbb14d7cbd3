#include "tests/actions/ActionsTestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const std::string FullHeader = "Seq#\tTime-Date\t\tCamara\tFile Name\tcause\tposition\tcolor\t";

class EventLogTest : public EngineTest {
protected:
    EventLogTest() {
        m_settings.m_bLogSequence = 1;
        m_settings.m_bLogTimeDate = 1;
        m_settings.m_bLogCameraNumber = 1;
        m_settings.m_bLogCause = 1;
        m_settings.m_bLogDetectionPosition = 1;
        m_settings.m_bLogDetectionColor = 1;
    }

    void LogMotion(int32_t sequence) {
        m_engine.m_nSequence = sequence;
        m_engine.WriteLogEntry(CauseMotion, 123, 45, 10, 20, 30);
    }

    std::string CameraLog() const { return ReadWholeFile(m_dir.File("log00.txt")); }
    std::string SharedLog() const { return ReadWholeFile(m_dir.File("log.txt")); }
};

TEST_F(EventLogTest, FirstEntryWritesHeaderThenLineInBothFiles) {
    LogMotion(12);
    const std::string first =
        "\n" + FullHeader +
        "\n12\t14:05:09/02-03-2001\t00\timg000012-00\tdetect.\t(123,045)\t(010,020,030)\t";
    EXPECT_EQ(CameraLog(), first);
    EXPECT_EQ(SharedLog(), first);
    EXPECT_EQ(m_engine.m_bLogStarted, 1);

    // Later entries append their line only; minimum widths let larger numbers through.
    m_platform.m_now += 86400 * 40 + 3600 * 9;
    m_engine.m_nSequence = 1234567;
    m_engine.WriteLogEntry(CauseCapture, 0, 0, 0, 0, 0);
    const std::string second = "\n1234567\t23:05:09/11-04-2001\t00\timg1234567-00\tcapture\t"
                               "(000,000)\t(000,000,000)\t";
    EXPECT_EQ(CameraLog(), first + second);
    EXPECT_EQ(SharedLog(), first + second);
}

TEST_F(EventLogTest, ColumnChoicesShapeHeaderAndLine) {
    struct Case {
        const char* what;
        int32_t onlySequence;
        int cause;
        const char* text;
    };
    const Case cases[] = {
        {"every optional column off", 0, CauseMotion, "\nFile Name\t\nimg000001-00\t"},
        {"an unknown cause leaves its cell out", 1, 7,
         "\nSeq#\tFile Name\tcause\t\n1\timg000001-00\t"},
    };
    for (const Case& c : cases) {
        CTempDir dir;
        SetText(m_settings.m_szStoreDir, dir.Path());
        CCameraEngine engine(&m_settings, &m_platform);
        m_settings.m_bLogSequence = c.onlySequence;
        m_settings.m_bLogTimeDate = 0;
        m_settings.m_bLogCameraNumber = 0;
        m_settings.m_bLogCause = c.onlySequence;
        m_settings.m_bLogDetectionPosition = 0;
        m_settings.m_bLogDetectionColor = 0;
        engine.m_nSequence = 1;
        engine.WriteLogEntry(c.cause, 1, 2, 3, 4, 5);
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
    CCameraEngine other(&otherSettings, &m_platform);

    m_settings.m_bLogTimeDate = 0;
    m_settings.m_bLogDetectionColor = 0;
    LogMotion(1);
    other.m_nSequence = 1;
    other.WriteLogEntry(CauseCapture, 0, 0, 0, 0, 0);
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
    EXPECT_EQ(m_engine.m_bLogStarted, 1);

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

} // namespace

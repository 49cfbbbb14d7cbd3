#include "actions/Timelapse.h"
#include "tests/actions/ClipTestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr int64_t Day1 = 983541909; // 2001-03-02 14:05:09 UTC (the tests' local time)
constexpr int64_t Day2 = 983577600; // 2001-03-03 00:00:00 UTC
constexpr int64_t Minute = 60;

class TimelapseTest : public ::testing::Test {
protected:
    TimelapseTest() {
        FillNewCameraDefaults(m_settings, m_dir.Path());
        m_settings.m_nVideoSource = 3;
        SetText(m_settings.m_szNamePrefix, "cam");
        m_settings.SetExtensionInt("timelapse", 1);
        m_timelapse.OnSettings(std::make_shared<CCameraSettings>(m_settings));
    }

    void Capture(CTimelapse& timelapse, int64_t time, ECause cause = ECause::Capture) {
        CEvent event;
        event.eCause = cause;
        event.nTime = time;
        event.pInfo = &m_scene.Info();
        event.pBits = m_scene.Frame(m_nFrame++);
        timelapse.OnEvent(event);
    }
    void Capture(int64_t time, ECause cause = ECause::Capture) {
        Capture(m_timelapse, time, cause);
    }

    std::string Day(const char* date) const {
        return std::string(m_settings.m_szStoreDir) + "/camtimelapse-" + date + "-03.mp4";
    }

    CTempDir m_dir;
    CReportingPlatform m_platform;
    CFailureTracker m_failures{m_platform, "cam"};
    CCameraSettings m_settings;
    CMovingScene m_scene{160, 120, 24};
    CTimelapse m_timelapse{m_platform, m_failures};
    int m_nFrame = 0;
};

// One frame per scheduled capture, one file per day; motion events are not in it. Each
// day's file plays while it grows, before it is closed.
TEST_F(TimelapseTest, CapturesOfTwoDaysGiveTwoFilesThatPlayWhileGrowing) {
    Capture(Day1);
    Capture(Day1 + Minute);
    Capture(Day1 + Minute + 5, ECause::Motion);
    Capture(Day1 + 2 * Minute);
    const CProbe growing = ProbeVideo(Day("20010302"));
    EXPECT_EQ(growing.strCodec, "h264");
    EXPECT_EQ(growing.nFrames, 3);

    Capture(Day2);
    Capture(Day2 + Minute);
    m_timelapse.Close();
    EXPECT_EQ(FolderNames(m_dir.Path()), (std::set<std::string>{"camtimelapse-20010302-03.mp4",
                                                                "camtimelapse-20010303-03.mp4"}));
    EXPECT_EQ(ProbeVideo(Day("20010302")).nFrames, 3);
    const CProbe second = ProbeVideo(Day("20010303"));
    EXPECT_EQ(second.nFrames, 2);
    EXPECT_EQ(second.strPixelFormat, "yuv420p");
    EXPECT_NEAR(second.dDuration, 2.0 / CTimelapse::Fps, 0.001);
    EXPECT_TRUE(m_platform.Reports().empty());
}

// A program started again on the same day goes on with the day's file, at its size.
TEST_F(TimelapseTest, SecondRunOfTheDayCarriesOnTheFile) {
    Capture(Day1);
    Capture(Day1 + Minute);
    m_timelapse.Close();
    m_scene = CMovingScene(320, 240, 16);
    {
        CTimelapse again(m_platform, m_failures);
        again.OnSettings(std::make_shared<CCameraSettings>(m_settings));
        Capture(again, Day1 + 2 * Minute);
        Capture(again, Day1 + 3 * Minute);
    }
    const CProbe probe = ProbeVideo(Day("20010302"));
    EXPECT_EQ(probe.nFrames, 4);
    EXPECT_EQ(probe.nWidth, 160);
    EXPECT_EQ(probe.nHeight, 120);
    EXPECT_EQ(FolderNames(m_dir.Path()), std::set<std::string>{"camtimelapse-20010302-03.mp4"});
}

TEST_F(TimelapseTest, OffOrUnwritableWritesNothingAndReportsOnce) {
    m_settings.SetExtensionInt("timelapse", 0);
    m_timelapse.OnSettings(std::make_shared<CCameraSettings>(m_settings));
    Capture(Day1);
    EXPECT_TRUE(FolderNames(m_dir.Path()).empty());

    SetText(m_settings.m_szStoreDir, m_dir.File("missing"));
    m_settings.SetExtensionInt("timelapse", 1);
    m_timelapse.OnSettings(std::make_shared<CCameraSettings>(m_settings));
    Capture(Day1 + Minute);
    Capture(Day1 + 2 * Minute);
    ASSERT_EQ(m_platform.Reports().size(), 1u);
    EXPECT_NE(m_platform.Reports()[0].find("cannot write timelapse"), std::string::npos);
    fs::create_directory(m_dir.File("missing"));
    Capture(Day1 + 3 * Minute);
    EXPECT_EQ(m_platform.Reports().size(), 2u);
    m_timelapse.Close();
    EXPECT_EQ(ProbeVideo(m_dir.File("missing/camtimelapse-20010302-03.mp4")).nFrames, 1);
}

} // namespace

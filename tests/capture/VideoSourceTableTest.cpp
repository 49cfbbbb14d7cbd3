#include "capture/VideoSourceTable.h"

#include "PinnedClock.h"
#include "platform/CaptureWindow.h"
#include "platform/FakeCaptureDriver.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<SFakeFormat> RecordedFormats(const CVideoSourceTable& table, int s) {
    std::vector<SFakeFormat> formats;
    for (int k = 0; k < table.m_aFormatCount[s]; ++k) {
        formats.push_back({table.m_aFormatWidth[s][k], table.m_aFormatHeight[s][k],
                           table.m_aFormatBitCount[s][k],
                           static_cast<uint32_t>(table.m_aFormatCompression[s][k])});
    }
    return formats;
}

SFakeFormat CurrentFormat(const CVideoSourceTable& table, int s) {
    return {table.m_aCurWidth[s], table.m_aCurHeight[s], table.m_aCurBitCount[s],
            static_cast<uint32_t>(table.m_aCurCompression[s])};
}

SFakeFormat FrameFormat(CVideoSourceTable& table, int s) {
    const BITMAPINFOHEADER* header = table.LatestFrame(s).pInfo;
    return {header->biWidth, header->biHeight, header->biBitCount, header->biCompression};
}

const std::vector<SFakeFormat> AllSix = {{160, 120, 16, 0}, {160, 120, 24, 0}, {320, 240, 16, 0},
                                         {320, 240, 24, 0}, {640, 480, 16, 0}, {640, 480, 24, 0}};

// Records the grab timer's stops and starts, and the frame width seen at each start.
class CRecordingTable : public CVideoSourceTable {
public:
    void StopGrabTimer() override { m_aEvents.push_back("stop"); }
    void StartGrabTimer() override {
        m_aEvents.push_back("start " + std::to_string(LatestFrame(0).pInfo->biWidth));
    }
    std::vector<std::string> m_aEvents;
};

class VideoSourceTableTest : public ::testing::Test {
protected:
    std::shared_ptr<CFakeCaptureDriver> Fake(const std::string& name) {
        return std::make_shared<CFakeCaptureDriver>(name);
    }
    CPinnedClock m_clock{1000};
};

TEST_F(VideoSourceTableTest, DriverThatAcceptsEverythingEndsAtTheLargestFormat) {
    auto fake = Fake("Webcam");
    CScopedCaptureDrivers drivers({fake});
    CVideoSourceTable table;
    table.ProbeFormats();
    ASSERT_EQ(table.m_nSourceCount, 1);
    EXPECT_STREQ(table.m_apszDriverName[0], "Webcam");
    EXPECT_EQ(table.m_aDriverIndex[0], 0);
    EXPECT_EQ(table.m_ahCapWnd[0], table.m_aGrabber[0].m_hCapture);
    EXPECT_EQ(RecordedFormats(table, 0), AllSix);
    EXPECT_EQ(CurrentFormat(table, 0), (SFakeFormat{640, 480, 24, 0}));
    // Six probes, then the chosen format once more; the Frame follows it.
    ASSERT_EQ(fake->m_aSetRequests.size(), 7u);
    EXPECT_EQ(fake->m_aSetRequests.back(), (SFakeFormat{640, 480, 24, 0}));
    EXPECT_EQ(FrameFormat(table, 0), (SFakeFormat{640, 480, 24, 0}));
    EXPECT_EQ(table.m_ahCapWnd[0]->Width(), 640);
}

TEST_F(VideoSourceTableTest, CurrentFormatIsTheLastAccepted) {
    auto fake = Fake("Webcam");
    fake->m_bAcceptsAll = false;
    fake->m_aAccepted = {{320, 240, 16, 0}, {160, 120, 24, 0}};
    CScopedCaptureDrivers drivers({fake});
    CVideoSourceTable table;
    table.ProbeFormats();
    ASSERT_EQ(table.m_nSourceCount, 1);
    EXPECT_EQ(RecordedFormats(table, 0),
              (std::vector<SFakeFormat>{{160, 120, 24, 0}, {320, 240, 16, 0}}));
    EXPECT_EQ(CurrentFormat(table, 0), (SFakeFormat{320, 240, 16, 0}));
    EXPECT_EQ(FrameFormat(table, 0), (SFakeFormat{320, 240, 16, 0}));
}

TEST_F(VideoSourceTableTest, DriverThatAcceptsNoCandidateKeepsItsOwnFormat) {
    struct Case {
        const char* name;
        bool acceptsAll;
        int acceptResult;
    };
    // Nothing accepted, and answers that are nonzero but not exactly 1.
    for (const Case& c : {Case{"none", false, 1}, Case{"answers 2", true, 2}}) {
        auto fake = Fake("Odd");
        fake->m_bAcceptsAll = c.acceptsAll;
        fake->m_nAcceptResult = c.acceptResult;
        fake->SetFormat(352, 288, 24);
        CScopedCaptureDrivers drivers({fake});
        CVideoSourceTable table;
        table.ProbeFormats();
        ASSERT_EQ(table.m_nSourceCount, 1) << c.name;
        EXPECT_EQ(table.m_aFormatCount[0], 0) << c.name;
        const SFakeFormat own{352, 288, 24, 0};
        EXPECT_EQ(fake->m_aSetRequests.back(), own) << c.name;
        EXPECT_EQ(CurrentFormat(table, 0), own) << c.name;
        EXPECT_EQ(FrameFormat(table, 0), own) << c.name;
    }
}

TEST_F(VideoSourceTableTest, RowNumbersFollowTheDriversThatOpen) {
    auto failing = Fake("Broken");
    failing->m_bOpens = false;
    auto third = Fake("Third");
    auto fourth = Fake("Fourth");
    CScopedCaptureDrivers drivers({failing, nullptr, nullptr, third, fourth});
    CVideoSourceTable table;
    table.ProbeFormats();
    // Only one device opens in the process: driver 4 would open but is not recorded.
    ASSERT_EQ(table.m_nSourceCount, 1);
    EXPECT_EQ(table.m_aDriverIndex[0], 3);
    EXPECT_STREQ(table.m_apszDriverName[0], "Third");
    EXPECT_EQ(table.m_ahCapWnd[0]->Id(), 103);
    EXPECT_EQ(failing->m_nOpens, 1);
    EXPECT_EQ(fourth->m_nOpens, 0);
    EXPECT_NE(table.LatestFrame(0).pBits, nullptr);
}

TEST_F(VideoSourceTableTest, LongDescriptionIsCutTo99Characters) {
    for (size_t length : {99u, 100u, 150u}) {
        const std::string name(length, 'd');
        CScopedCaptureDrivers drivers({Fake(name)});
        CVideoSourceTable table;
        table.ProbeFormats();
        ASSERT_EQ(table.m_nSourceCount, 1);
        EXPECT_EQ(std::string(table.m_apszDriverName[0]), name.substr(0, 99)) << length;
    }
}

TEST_F(VideoSourceTableTest, NoDriverLeavesAnEmptyTable) {
    auto absent = Fake("Absent");
    absent->m_bPresent = false;
    CScopedCaptureDrivers drivers({absent});
    CVideoSourceTable table;
    table.ProbeFormats();
    EXPECT_EQ(table.m_nSourceCount, 0);
    EXPECT_EQ(absent->m_nOpens, 0);
    table.GrabAll();
    EXPECT_EQ(table.LatestFrame(0).pInfo, nullptr);
    EXPECT_EQ(table.LatestFrame(-1).pBits, nullptr);
}

TEST_F(VideoSourceTableTest, GrabAllRefreshesEveryRowOnce) {
    auto fake = Fake("Webcam");
    CScopedCaptureDrivers drivers({fake});
    CVideoSourceTable table;
    table.ProbeFormats();
    table.GrabAll();
    EXPECT_EQ(fake->m_nGrabs, 1);
    EXPECT_EQ(table.LatestFrame(0).pBits[0], 1);
    table.GrabAll(); // within 20 ms: nothing new
    m_clock.m_dwNow += 100;
    table.GrabAll();
    EXPECT_EQ(fake->m_nGrabs, 2);
    EXPECT_EQ(table.LatestFrame(0).pBits[0], 2);
}

TEST_F(VideoSourceTableTest, FormatChangeStopsTheTimerAroundSetAndUpdate) {
    auto fake = Fake("Webcam");
    CScopedCaptureDrivers drivers({fake});
    CRecordingTable table;
    table.ProbeFormats();
    table.m_aCurWidth[0] = 160;
    table.m_aCurHeight[0] = 120;
    table.m_aCurBitCount[0] = 16;
    table.ApplyCurrentFormat(0);
    EXPECT_EQ(table.m_aEvents, (std::vector<std::string>{"stop", "start 160"}));
    EXPECT_EQ(fake->m_aSetRequests.back(), (SFakeFormat{160, 120, 16, 0}));
    EXPECT_EQ(fake->Header().biSizeImage, 160u * 120u * 2u);
    EXPECT_EQ(FrameFormat(table, 0), (SFakeFormat{160, 120, 16, 0}));

    // A refused change leaves the members describing what the driver still delivers.
    fake->m_bAcceptsAll = false;
    table.m_aCurWidth[0] = 640;
    table.m_aCurHeight[0] = 480;
    table.ApplyCurrentFormat(0);
    EXPECT_EQ(CurrentFormat(table, 0), (SFakeFormat{160, 120, 16, 0}));

    table.m_aEvents.clear();
    table.ApplyCurrentFormat(1); // no such row
    EXPECT_TRUE(table.m_aEvents.empty());
}

TEST_F(VideoSourceTableTest, PatternDriverFromTheEnvironment) {
    ASSERT_EQ(setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1), 0);
    RestoreDefaultCaptureDrivers();
    {
        CVideoSourceTable table;
        table.ProbeFormats();
        ASSERT_EQ(table.m_nSourceCount, 1);
        EXPECT_STREQ(table.m_apszDriverName[0], "Ombrelix pattern");
        EXPECT_EQ(RecordedFormats(table, 0), AllSix);
        EXPECT_EQ(CurrentFormat(table, 0), (SFakeFormat{640, 480, 24, 0}));
        table.GrabAll();
        EXPECT_NE(table.m_aGrabber[0].m_dwLastFrameTime, 0u);
    }
    unsetenv("OMBRELIX_VIDEO_DRIVERS");
    RestoreDefaultCaptureDrivers();
}

} // namespace

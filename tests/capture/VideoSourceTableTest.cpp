#include "capture/VideoSourceTable.h"

#include "drivers/CaptureWindow.h"
#include "platform/StandardErrorSink.h"
#include "tests/support/FakeCaptureDriver.h"
#include "tests/support/NextPictures.h"
#include "tests/support/SteppedClock.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

SFakeFormat AsFake(const SVideoFormat& format) {
    return {format.nWidth, format.nHeight, format.nBitCount, format.nCompression};
}

std::vector<SFakeFormat> RecordedFormats(const CVideoSourceTable& table, int s) {
    std::vector<SFakeFormat> formats;
    for (const SVideoFormat& format : table.Formats(s)) {
        formats.push_back(AsFake(format));
    }
    return formats;
}

SFakeFormat CurrentFormat(const CVideoSourceTable& table, int s) {
    return AsFake(table.CurrentFormat(s));
}

// The format the row's device reports now.
SFakeFormat FrameFormat(const CVideoSourceTable& table, int s) {
    BITMAPINFOHEADER header{};
    EXPECT_TRUE(table.DeliveredFormat(s, header));
    return {header.biWidth, header.biHeight, header.biBitCount, header.biCompression};
}

const std::vector<SFakeFormat> AllSix = {{160, 120, 16, 0}, {160, 120, 24, 0}, {320, 240, 16, 0},
                                         {320, 240, 24, 0}, {640, 480, 16, 0}, {640, 480, 24, 0}};

class VideoSourceTableTest : public ::testing::Test {
protected:
    std::shared_ptr<CFakeCaptureDriver> Fake(const std::string& name) {
        return std::make_shared<CFakeCaptureDriver>(name);
    }
    CSteppedClock m_clock;
    CStandardErrorSink m_sink;
};

TEST_F(VideoSourceTableTest, DriverThatAcceptsEverythingEndsAtTheLargestFormat) {
    auto fake = Fake("Webcam");
    CScopedCaptureDrivers drivers({fake});
    CVideoSourceTable table(m_clock, m_sink);
    table.ProbeFormats();
    ASSERT_EQ(table.SourceCount(), 1);
    EXPECT_EQ(table.DriverName(0), "Webcam");
    EXPECT_EQ(table.DriverIndex(0), 0);
    EXPECT_EQ(RecordedFormats(table, 0), AllSix);
    EXPECT_EQ(CurrentFormat(table, 0), (SFakeFormat{640, 480, 24, 0}));
    // Six probes, then the chosen format once more; the Frame follows it.
    ASSERT_EQ(fake->m_aSetRequests.size(), 7u);
    EXPECT_EQ(fake->m_aSetRequests.back(), (SFakeFormat{640, 480, 24, 0}));
    EXPECT_EQ(FrameFormat(table, 0), (SFakeFormat{640, 480, 24, 0}));
}

TEST_F(VideoSourceTableTest, CurrentFormatIsTheLastAccepted) {
    auto fake = Fake("Webcam");
    fake->m_bAcceptsAll = false;
    fake->m_aAccepted = {{320, 240, 16, 0}, {160, 120, 24, 0}};
    CScopedCaptureDrivers drivers({fake});
    CVideoSourceTable table(m_clock, m_sink);
    table.ProbeFormats();
    ASSERT_EQ(table.SourceCount(), 1);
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
        CVideoSourceTable table(m_clock, m_sink);
        table.ProbeFormats();
        ASSERT_EQ(table.SourceCount(), 1) << c.name;
        EXPECT_TRUE(table.Formats(0).empty()) << c.name;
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
    CVideoSourceTable table(m_clock, m_sink);
    table.ProbeFormats();
    // Every driver that opens gets a row; row numbers skip the ones that did not.
    ASSERT_EQ(table.SourceCount(), 2);
    EXPECT_EQ(table.DriverIndex(0), 3);
    EXPECT_EQ(table.DriverName(0), "Third");
    EXPECT_EQ(table.DriverIndex(1), 4);
    EXPECT_EQ(table.DriverName(1), "Fourth");
    EXPECT_EQ(failing->m_nOpens, 1);
    ASSERT_TRUE(TakeNextPictures(table));
    EXPECT_NE(table.LatestFrame(0), nullptr);
    EXPECT_NE(table.LatestFrame(1), nullptr);
    EXPECT_EQ(table.LatestFrame(2), nullptr);
}

TEST_F(VideoSourceTableTest, DriversBeyondTheLocalTenGetRowsAfterThem) {
    std::vector<std::shared_ptr<ICaptureDriver>> fakes;
    for (int i = 0; i < 12; ++i) {
        fakes.push_back(Fake("Cam " + std::to_string(i)));
    }
    CScopedCaptureDrivers drivers(fakes);
    CVideoSourceTable table(m_clock, m_sink);
    table.ProbeFormats();
    // Indices 10 and 11 are network drivers' places: they get rows after the local ten.
    ASSERT_EQ(table.SourceCount(), 12);
    EXPECT_EQ(table.DriverIndex(9), 9);
    EXPECT_EQ(table.DriverIndex(11), 11);
}

// Sizes the device names itself beyond 640 x 480 come after the candidates, smallest
// first, so the largest one is the current format; widths that are no multiple of 4 and
// sizes beyond 1920 x 1080 are not probed.
TEST_F(VideoSourceTableTest, DeviceSizesAboveTheCandidatesAreProbed) {
    auto fake = Fake("HD webcam");
    fake->m_aFrameSizes = {{1920, 1080}, {640, 480},   {800, 600},  {1280, 720},
                           {1278, 720},  {2560, 1440}, {320, 1080}, {1280, 720}};
    CScopedCaptureDrivers drivers({fake});
    CVideoSourceTable table(m_clock, m_sink);
    table.ProbeFormats();
    std::vector<SFakeFormat> expected = AllSix;
    for (const SFakeFormat& size : std::vector<SFakeFormat>{
             {320, 1080, 0, 0}, {800, 600, 0, 0}, {1280, 720, 0, 0}, {1920, 1080, 0, 0}}) {
        expected.push_back({size.width, size.height, 16, 0});
        expected.push_back({size.width, size.height, 24, 0});
    }
    EXPECT_EQ(RecordedFormats(table, 0), expected);
    EXPECT_EQ(CurrentFormat(table, 0), (SFakeFormat{1920, 1080, 24, 0}));
    ASSERT_TRUE(TakeNextPictures(table));
    const FramePtr frame = table.LatestFrame(0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Info().biWidth, 1920);
    EXPECT_EQ(frame->BitsSize(), 1920u * 1080u * 3u);
}

TEST_F(VideoSourceTableTest, LongDescriptionIsCutTo99Characters) {
    for (size_t length : {99u, 100u, 150u}) {
        const std::string name(length, 'd');
        CScopedCaptureDrivers drivers({Fake(name)});
        CVideoSourceTable table(m_clock, m_sink);
        table.ProbeFormats();
        ASSERT_EQ(table.SourceCount(), 1);
        EXPECT_EQ(table.DriverName(0), name.substr(0, 99)) << length;
    }
}

TEST_F(VideoSourceTableTest, NoDriverLeavesAnEmptyTable) {
    auto absent = Fake("Absent");
    absent->m_bPresent = false;
    CScopedCaptureDrivers drivers({absent});
    CVideoSourceTable table(m_clock, m_sink);
    table.ProbeFormats();
    EXPECT_EQ(table.SourceCount(), 0);
    EXPECT_EQ(absent->m_nOpens, 0);
    ASSERT_TRUE(TakeNextPictures(table));
    EXPECT_EQ(table.LatestFrame(0), nullptr);
    EXPECT_EQ(table.LatestFrame(-1), nullptr);
    EXPECT_EQ(table.DriverName(7), "");
    EXPECT_TRUE(table.Formats(7).empty());
}

TEST_F(VideoSourceTableTest, FormatChangeSendsTheCurrentFormat) {
    auto fake = Fake("Webcam");
    CScopedCaptureDrivers drivers({fake});
    CVideoSourceTable table(m_clock, m_sink);
    table.ProbeFormats();
    table.SetCurrentFormat(0, {160, 120, 16, 0});
    EXPECT_EQ(FrameFormat(table, 0), (SFakeFormat{640, 480, 24, 0})); // not before Apply
    table.ApplyCurrentFormat(0);
    EXPECT_EQ(fake->m_aSetRequests.back(), (SFakeFormat{160, 120, 16, 0}));
    EXPECT_EQ(fake->Header().biSizeImage, 160u * 120u * 2u);
    EXPECT_EQ(FrameFormat(table, 0), (SFakeFormat{160, 120, 16, 0}));

    // A refused change leaves the members describing what the driver still delivers.
    fake->m_bAcceptsAll = false;
    table.SetCurrentFormat(0, {640, 480, 16, 0});
    table.ApplyCurrentFormat(0);
    EXPECT_EQ(CurrentFormat(table, 0), (SFakeFormat{160, 120, 16, 0}));

    const size_t requests = fake->m_aSetRequests.size();
    table.ApplyCurrentFormat(1); // no such row
    table.SetCurrentFormat(-1, {640, 480, 24, 0});
    EXPECT_EQ(fake->m_aSetRequests.size(), requests);
}

TEST_F(VideoSourceTableTest, PatternDriverFromTheEnvironment) {
    ASSERT_EQ(setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1), 0);
    RestoreDefaultCaptureDrivers();
    {
        CVideoSourceTable table(m_clock, m_sink);
        table.ProbeFormats();
        ASSERT_EQ(table.SourceCount(), 1);
        EXPECT_EQ(table.DriverName(0), "Ombrelix pattern");
        EXPECT_EQ(RecordedFormats(table, 0), AllSix);
        EXPECT_EQ(CurrentFormat(table, 0), (SFakeFormat{640, 480, 24, 0}));
        ASSERT_TRUE(TakeNextPictures(table));
        EXPECT_NE(table.LatestFrame(0), nullptr);
    }
    unsetenv("OMBRELIX_VIDEO_DRIVERS");
    RestoreDefaultCaptureDrivers();
}

} // namespace

#include "capture/FrameGrabber.h"

#include "drivers/CaptureWindow.h"
#include "platform/FrameFormat.h"
#include "tests/support/FakeCaptureDriver.h"
#include "tests/support/SteppedClock.h"

#include <gtest/gtest.h>

namespace {

BITMAPINFOHEADER HeaderOf(const CFrameGrabber& grabber) {
    BITMAPINFOHEADER header{};
    const std::vector<uint8_t> block = grabber.FormatBlock();
    ReadFrameHeader(block.data(), static_cast<uint32_t>(block.size()), header);
    return header;
}

std::vector<uint8_t> FormatBlock(int32_t width, int32_t height, int bitCount) {
    const BITMAPINFOHEADER header = MakeFrameHeader(width, height, bitCount);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
    return {bytes, bytes + sizeof header};
}

class FrameGrabberTest : public ::testing::Test {
protected:
    std::shared_ptr<CFakeCaptureDriver> m_pFake = std::make_shared<CFakeCaptureDriver>("Cam");
    std::shared_ptr<CFakeCaptureDriver> m_pSecond = std::make_shared<CFakeCaptureDriver>("Two");
    CScopedCaptureDrivers m_drivers{{m_pFake, m_pSecond}};
    CSteppedClock m_clock;
};

TEST_F(FrameGrabberTest, CreateOpensTheDriverAndReadsItsFormatWithoutAPicture) {
    CFrameGrabber grabber{m_clock};
    ASSERT_TRUE(grabber.Create(0, 100));
    EXPECT_TRUE(grabber.IsOpen());
    EXPECT_EQ(grabber.FormatBlock().size(), 40u);
    EXPECT_EQ(HeaderOf(grabber).biWidth, 320);
    EXPECT_EQ(m_pFake->m_nOpenDevices, 1);
    EXPECT_EQ(m_pFake->m_nGrabs, 0);
    EXPECT_EQ(grabber.Latest(), nullptr);
}

TEST_F(FrameGrabberTest, EveryDriverOpensAtOnce) {
    CFrameGrabber first{m_clock};
    CFrameGrabber second{m_clock};
    ASSERT_TRUE(first.Create(0, 100));
    ASSERT_TRUE(second.Create(1, 101));
    EXPECT_FALSE(first.Create(0, 100)); // an open grabber is not opened again
    m_pSecond->m_fnFill = [](uint8_t* pixels, uint32_t bytes, int) {
        std::fill(pixels, pixels + bytes, uint8_t{0x22});
    };
    ASSERT_EQ(first.Grab(), EGrabResult::Published);
    ASSERT_EQ(second.Grab(), EGrabResult::Published);
    // Each callback found its own grabber.
    EXPECT_EQ(first.Latest()->Bits()[0], 1);
    EXPECT_EQ(second.Latest()->Bits()[0], 0x22);
    first.Destroy();
    EXPECT_EQ(m_pFake->m_nOpenDevices, 0);
    EXPECT_EQ(m_pSecond->m_nOpenDevices, 1);
    EXPECT_EQ(first.Grab(), EGrabResult::Closed);
    EXPECT_NE(first.Latest(), nullptr); // the last picture stays readable
}

TEST_F(FrameGrabberTest, ThrottleNeedsStrictlyMoreThanTwentyMilliseconds) {
    CFrameGrabber grabber{m_clock};
    ASSERT_TRUE(grabber.Create(0, 100));
    // The first grab goes out at once; its time is the clock's.
    const int64_t start = m_clock.MonotonicMs();
    ASSERT_EQ(grabber.Grab(), EGrabResult::Published);
    EXPECT_EQ(grabber.LastFrameMs(), start);
    EXPECT_EQ(grabber.Latest()->CaptureTime(), m_clock.MonotonicTime());

    struct Step {
        int64_t after; // milliseconds after the first grab
        int grabs;     // total grab messages after the request
    };
    const Step steps[] = {{0, 1}, {20, 1}, {21, 2}, {41, 2}, {42, 3}};
    for (const Step& step : steps) {
        m_clock.Step(start + step.after - m_clock.MonotonicMs());
        grabber.Grab();
        EXPECT_EQ(m_pFake->m_nGrabs, step.grabs) << step.after;
        const FramePtr frame = grabber.Latest();
        EXPECT_EQ(frame->Serial(), uint64_t(step.grabs)) << step.after;
        EXPECT_EQ(frame->Bits()[0], step.grabs) << "pixels of grab " << step.grabs;
    }
}

// Pacing reads the clock's whole time: 32 bits of milliseconds, which wrap after 49.7 days,
// are passed without a hitch.
TEST_F(FrameGrabberTest, ThrottleSurvivesThirtyTwoBitsOfMilliseconds) {
    CSteppedClock clock(CSteppedClock::DefaultNow, 0xFFFFFFF0);
    CFrameGrabber grabber{clock};
    ASSERT_TRUE(grabber.Create(0, 100));
    grabber.Grab();
    clock.Step(20); // 20 ms later, across the wrap
    EXPECT_EQ(grabber.Grab(), EGrabResult::Throttled);
    clock.Step(1);
    EXPECT_EQ(grabber.Grab(), EGrabResult::Published);
    EXPECT_EQ(m_pFake->m_nGrabs, 2);
    EXPECT_EQ(grabber.Latest()->CaptureTime(),
              std::chrono::steady_clock::time_point(std::chrono::milliseconds(0x100000005)));
}

TEST_F(FrameGrabberTest, AFrameIsNeverChangedByLaterPictures) {
    CFrameGrabber grabber{m_clock};
    ASSERT_TRUE(grabber.Create(0, 100));
    grabber.Grab();
    const FramePtr held = grabber.Latest();
    m_pFake->SetFormat(160, 120, 16);
    ASSERT_EQ(grabber.SetFormat(FormatBlock(160, 120, 16)), 1);
    m_clock.Step(100);
    ASSERT_EQ(grabber.Grab(), EGrabResult::Published);
    EXPECT_EQ(held->Info().biWidth, 320);
    EXPECT_EQ(held->BitsSize(), 320u * 240u * 3u);
    EXPECT_EQ(held->Bits()[0], 1);
    const FramePtr next = grabber.Latest();
    EXPECT_EQ(next->Info().biBitCount, 16);
    EXPECT_EQ(next->BitsSize(), 160u * 120u * 2u);
    EXPECT_EQ(next->Serial(), held->Serial() + 1);
}

// A frame carries the time the device captured its picture when the device tells one, and
// the time the picture arrived otherwise.
TEST_F(FrameGrabberTest, FrameCarriesTheDevicesTimeOfCaptureElseItsArrival) {
    CFrameGrabber grabber{m_clock};
    ASSERT_TRUE(grabber.Create(0, 100));
    const auto told = std::chrono::steady_clock::time_point(std::chrono::seconds(42));
    m_pFake->m_captured = told;
    ASSERT_EQ(grabber.Grab(), EGrabResult::Published);
    EXPECT_EQ(grabber.Latest()->CaptureTime(), told);

    m_pFake->m_captured = {};
    m_clock.Step(100);
    ASSERT_EQ(grabber.Grab(), EGrabResult::Published);
    EXPECT_EQ(grabber.Latest()->CaptureTime(), m_clock.MonotonicTime());
}

// The device writes its picture into the frame itself, and a frame's memory serves a later
// picture once no reader holds the frame; a held frame is never written.
TEST_F(FrameGrabberTest, PicturesAreWrittenIntoRecycledFramesWithoutACopy) {
    CFrameGrabber grabber{m_clock};
    ASSERT_TRUE(grabber.Create(0, 100));
    ASSERT_EQ(grabber.Grab(), EGrabResult::Published);
    FramePtr held = grabber.Latest();
    const uint8_t* first = held->Bits();
    EXPECT_EQ(first, m_pFake->m_pLastPixels);
    for (int grab = 2; grab <= 4; ++grab) {
        m_clock.Step(100);
        ASSERT_EQ(grabber.Grab(), EGrabResult::Published);
        EXPECT_EQ(grabber.Latest()->Bits(), m_pFake->m_pLastPixels) << grab;
        EXPECT_NE(m_pFake->m_pLastPixels, first) << grab;
    }
    EXPECT_EQ(held->Bits()[0], 1);
    held.reset();
    m_clock.Step(100);
    ASSERT_EQ(grabber.Grab(), EGrabResult::Published);
    EXPECT_EQ(m_pFake->m_pLastPixels, first);
    EXPECT_EQ(grabber.Latest()->Bits()[0], 5);
}

TEST_F(FrameGrabberTest, FailedCreateLeavesNothingOpenAndTheObjectReusable) {
    CFrameGrabber grabber{m_clock};
    m_pFake->m_bOpens = false;
    EXPECT_FALSE(grabber.Create(0, 100));
    EXPECT_FALSE(grabber.Create(5, 105)); // no driver there
    m_pSecond->m_aFormatBlock.clear();    // opens, but has no format
    EXPECT_FALSE(grabber.Create(1, 101));
    EXPECT_EQ(m_pSecond->m_nOpenDevices, 0);
    EXPECT_FALSE(grabber.IsOpen());
    EXPECT_EQ(grabber.Grab(), EGrabResult::Closed);

    m_pFake->m_bOpens = true;
    EXPECT_TRUE(grabber.Create(0, 100));
}

TEST_F(FrameGrabberTest, PixelsStartAfterTheWholeFormatBlock) {
    CFrameGrabber grabber{m_clock};
    ASSERT_TRUE(grabber.Create(0, 100));
    m_pFake->AddColourTable(256);
    grabber.UpdateFormat();
    m_pFake->m_fnFill = [](uint8_t* pixels, uint32_t bytes, int) {
        std::fill(pixels, pixels + bytes, uint8_t{0xAB});
    };
    ASSERT_EQ(grabber.Grab(), EGrabResult::Published);
    const FramePtr frame = grabber.Latest();
    ASSERT_EQ(frame->FormatSize(), 40u + 1024u);
    EXPECT_EQ(frame->BitsSize(), 230400u);
    EXPECT_EQ(frame->Bits()[0], 0xAB);
    EXPECT_EQ(frame->Bits()[230399], 0xAB);
    // The colour table is the driver's, untouched by the pixels.
    EXPECT_EQ(frame->FormatBlock()[40 + 4 * 255], 255);
    EXPECT_EQ(frame->FormatBlock()[40 + 4 * 255 + 3], 0);
}

TEST_F(FrameGrabberTest, DriverThatStopsDeliveringKeepsTheLastPicture) {
    CFrameGrabber grabber{m_clock};
    ASSERT_TRUE(grabber.Create(0, 100));
    const int64_t start = m_clock.MonotonicMs();
    grabber.Grab();
    const FramePtr first = grabber.Latest();
    m_pFake->m_bDelivers = false;
    m_clock.Step(100);
    EXPECT_EQ(grabber.Grab(), EGrabResult::Nothing);
    EXPECT_EQ(grabber.Latest(), first);
    EXPECT_EQ(grabber.LastFrameMs(), start);
}

// A picture of another size than the format announces is never published, whatever
// its size; one that matches a format the driver changed to by itself is.
TEST_F(FrameGrabberTest, PictureOfAnotherSizeThanAnnounced) {
    CFrameGrabber grabber{m_clock};
    ASSERT_TRUE(grabber.Create(0, 100));
    for (int32_t extra : {-1, 1, -230400, 3}) {
        m_pFake->m_nExtraBytes = extra;
        m_clock.Step(100);
        EXPECT_EQ(grabber.Grab(), EGrabResult::WrongSize) << extra;
        EXPECT_EQ(grabber.Latest(), nullptr) << extra;
    }
    m_pFake->m_nExtraBytes = 0;
    m_pFake->SetFormat(640, 480, 24); // changed behind the grabber's back
    m_clock.Step(100);
    ASSERT_EQ(grabber.Grab(), EGrabResult::Published);
    EXPECT_EQ(grabber.Latest()->Info().biWidth, 640);
    EXPECT_EQ(grabber.Latest()->BitsSize(), 640u * 480u * 3u);
    EXPECT_EQ(HeaderOf(grabber).biWidth, 640);
}

TEST_F(FrameGrabberTest, UnpluggedDeviceIsLost) {
    CFrameGrabber grabber{m_clock};
    ASSERT_TRUE(grabber.Create(0, 100));
    m_pFake->m_bUnplugged = true;
    EXPECT_EQ(grabber.Grab(), EGrabResult::Lost);
}

} // namespace

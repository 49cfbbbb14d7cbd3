#include "capture/FrameGrabber.h"

#include "PinnedClock.h"
#include "platform/CaptureWindow.h"
#include "platform/FakeCaptureDriver.h"

#include <gtest/gtest.h>

namespace {

const BITMAPINFOHEADER& HeaderOf(CFrameGrabber& grabber) {
    return *reinterpret_cast<const BITMAPINFOHEADER*>(grabber.GetFrameInfo(0));
}

class FrameGrabberTest : public ::testing::Test {
protected:
    std::shared_ptr<CFakeCaptureDriver> m_pFake = std::make_shared<CFakeCaptureDriver>("Cam");
    std::shared_ptr<CFakeCaptureDriver> m_pSecond = std::make_shared<CFakeCaptureDriver>("Two");
    CScopedCaptureDrivers m_drivers{{m_pFake, m_pSecond}};
    CPinnedClock m_clock{1000};
};

TEST_F(FrameGrabberTest, CreateOpensTheDriverAndReadsItsFormat) {
    CFrameGrabber grabber;
    CCaptureWindow* hWnd = grabber.Create(0, 0, nullptr, 0, 100);
    ASSERT_NE(hWnd, nullptr);
    EXPECT_EQ(grabber.m_hCapture, hWnd);
    EXPECT_EQ(CFrameGrabber::s_pActiveGrabber, &grabber);
    EXPECT_EQ(hWnd->Name(), "AviCap_FrameGrabber_lite");
    EXPECT_EQ(hWnd->Id(), 100);
    EXPECT_EQ(grabber.m_nHeaderSize, 40);
    EXPECT_EQ(HeaderOf(grabber).biWidth, 320);
    // The window takes the frame's size.
    EXPECT_EQ(hWnd->Width(), 320);
    EXPECT_EQ(hWnd->Height(), 240);
    EXPECT_EQ(m_pFake->m_nOpenDevices, 1);
    EXPECT_EQ(m_pFake->m_nGrabs, 0);
}

TEST_F(FrameGrabberTest, ThrottleNeedsStrictlyMoreThanTwentyMilliseconds) {
    CFrameGrabber grabber;
    ASSERT_NE(grabber.Create(0, 0, nullptr, 0, 100), nullptr);
    // The first grab goes out even when the clock reads less than 20 ms.
    m_clock.m_dwNow = 7;
    uint8_t* bits = grabber.GetFrameBits(1);
    ASSERT_EQ(m_pFake->m_nGrabs, 1);
    EXPECT_EQ(grabber.m_dwLastFrameTime, 7u);
    EXPECT_EQ(bits[0], 1);

    struct Step {
        uint32_t now;
        int grabs; // total grab messages after the request
    };
    const Step steps[] = {{7, 1}, {27, 1}, {28, 2}, {48, 2}, {49, 3}};
    for (const Step& step : steps) {
        m_clock.m_dwNow = step.now;
        EXPECT_EQ(grabber.GetFrameBits(1), bits) << step.now;
        EXPECT_EQ(m_pFake->m_nGrabs, step.grabs) << step.now;
        EXPECT_EQ(bits[0], step.grabs) << "pixels of grab " << step.grabs;
    }
}

TEST_F(FrameGrabberTest, ThrottleSurvivesTheClockWrap) {
    CFrameGrabber grabber;
    ASSERT_NE(grabber.Create(0, 0, nullptr, 0, 100), nullptr);
    m_clock.m_dwNow = 0xFFFFFFF0u;
    grabber.GetFrameInfo(1);
    m_clock.m_dwNow = 4; // 20 ms later, across the wrap
    grabber.GetFrameInfo(1);
    EXPECT_EQ(m_pFake->m_nGrabs, 1);
    m_clock.m_dwNow = 5;
    grabber.GetFrameInfo(1);
    EXPECT_EQ(m_pFake->m_nGrabs, 2);
}

TEST_F(FrameGrabberTest, ReadingWithoutGrabSendsNothing) {
    CFrameGrabber grabber;
    ASSERT_NE(grabber.Create(0, 0, nullptr, 0, 100), nullptr);
    EXPECT_EQ(grabber.GetFrameInfo(0), grabber.m_pFrame);
    EXPECT_EQ(grabber.GetFrameBits(0), grabber.m_pFrame + 40);
    EXPECT_EQ(grabber.GetFrameInfo(2), grabber.m_pFrame);
    EXPECT_EQ(m_pFake->m_nGrabs, 0);
}

TEST_F(FrameGrabberTest, OnlyOneDeviceOpenInTheProcess) {
    {
        CFrameGrabber first;
        CFrameGrabber second;
        ASSERT_NE(first.Create(0, 0, nullptr, 0, 100), nullptr);
        EXPECT_EQ(second.Create(0, 0, nullptr, 1, 101), nullptr);
        EXPECT_EQ(second.m_hCapture, nullptr);
        EXPECT_EQ(m_pSecond->m_nOpens, 0);
        // Creating the open one again is refused too.
        EXPECT_EQ(first.Create(0, 0, nullptr, 0, 100), nullptr);
        EXPECT_EQ(CFrameGrabber::s_pActiveGrabber, &first);
    }
    // Destroying the object closed its window: the driver is released.
    EXPECT_EQ(CFrameGrabber::s_pActiveGrabber, nullptr);
    EXPECT_EQ(m_pFake->m_nOpenDevices, 0);
    CFrameGrabber again;
    EXPECT_NE(again.Create(0, 0, nullptr, 1, 101), nullptr);
}

TEST_F(FrameGrabberTest, FailedCreateLeavesNothingOpenAndTheObjectReusable) {
    CFrameGrabber grabber;
    m_pFake->m_bOpens = false;
    EXPECT_EQ(grabber.Create(0, 0, nullptr, 0, 100), nullptr);
    EXPECT_EQ(grabber.Create(0, 0, nullptr, 5, 105), nullptr); // no driver there
    m_pSecond->m_aFormatBlock.clear();                         // opens, but has no format
    EXPECT_EQ(grabber.Create(0, 0, nullptr, 1, 101), nullptr);
    EXPECT_EQ(m_pSecond->m_nOpenDevices, 0);
    EXPECT_EQ(grabber.m_hCapture, nullptr);
    EXPECT_EQ(grabber.m_pFrame, nullptr);
    EXPECT_EQ(CFrameGrabber::s_pActiveGrabber, nullptr);

    m_pFake->m_bOpens = true;
    EXPECT_NE(grabber.Create(0, 0, nullptr, 0, 100), nullptr);
}

TEST_F(FrameGrabberTest, FrameBlockIsKeptWhileItFitsAndRegrownWithSlack) {
    CFrameGrabber grabber;
    ASSERT_NE(grabber.Create(0, 0, nullptr, 0, 100), nullptr);
    uint8_t* block = grabber.m_pFrame;
    EXPECT_EQ(grabber.FrameCapacity(), 40u + 230400u + 256u);

    m_pFake->SetFormat(160, 120, 16);
    grabber.UpdateFormat();
    EXPECT_EQ(grabber.m_pFrame, block);
    EXPECT_EQ(HeaderOf(grabber).biBitCount, 16);
    EXPECT_EQ(grabber.m_hCapture->Width(), 160);
    EXPECT_EQ(grabber.m_hCapture->Height(), 120);

    m_pFake->SetFormat(640, 480, 24);
    grabber.UpdateFormat();
    EXPECT_EQ(grabber.FrameCapacity(), 40u + 921600u + 256u);
    EXPECT_EQ(HeaderOf(grabber).biWidth, 640);
    EXPECT_EQ(grabber.m_hCapture->Width(), 640);
    EXPECT_EQ(grabber.m_hCapture->Height(), 480);
    grabber.GetFrameInfo(1);
    EXPECT_EQ(grabber.GetFrameBits(0)[921599], 1);
}

TEST_F(FrameGrabberTest, PixelsStartAfterTheWholeFormatBlock) {
    CFrameGrabber grabber;
    ASSERT_NE(grabber.Create(0, 0, nullptr, 0, 100), nullptr);
    // The block grows by a colour table while the pixels stay the same size: the frame
    // memory must grow with it.
    m_pFake->AddColourTable(256);
    grabber.UpdateFormat();
    ASSERT_EQ(grabber.m_nHeaderSize, 40 + 1024);
    EXPECT_GE(grabber.FrameCapacity(), 40u + 1024u + 230400u);
    m_pFake->m_fnFill = [](uint8_t* pixels, uint32_t bytes, int) {
        std::fill(pixels, pixels + bytes, uint8_t{0xAB});
    };
    uint8_t* bits = grabber.GetFrameBits(1);
    EXPECT_EQ(bits, grabber.m_pFrame + 1064);
    EXPECT_EQ(bits[0], 0xAB);
    EXPECT_EQ(bits[230399], 0xAB);
    EXPECT_EQ(bits[230400], 0); // the slack is not written
    // The colour table is the driver's, untouched by the pixels.
    EXPECT_EQ(grabber.m_pFrame[40 + 4 * 255], 255);
    EXPECT_EQ(grabber.m_pFrame[40 + 4 * 255 + 3], 0);
}

TEST_F(FrameGrabberTest, DriverThatStopsDeliveringKeepsTheLastPicture) {
    CFrameGrabber grabber;
    ASSERT_NE(grabber.Create(0, 0, nullptr, 0, 100), nullptr);
    uint8_t* bits = grabber.GetFrameBits(1);
    m_pFake->m_bDelivers = false;
    m_clock.m_dwNow += 100;
    EXPECT_EQ(grabber.GetFrameBits(1), bits);
    EXPECT_EQ(m_pFake->m_nGrabs, 2);
    EXPECT_EQ(grabber.m_dwLastFrameTime, 1000u);
    EXPECT_EQ(bits[0], 1);
}

TEST_F(FrameGrabberTest, DestroyedWindowDisconnectsAndSkipsEveryMessage) {
    CFrameGrabber grabber;
    CCaptureWindow* hWnd = grabber.Create(0, 0, nullptr, 0, 100);
    ASSERT_NE(hWnd, nullptr);
    uint8_t* frame = grabber.GetFrameInfo(1);
    DestroyWindow(hWnd);
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(m_pFake->m_nOpenDevices, 0);
    EXPECT_EQ(CFrameGrabber::s_pActiveGrabber, nullptr);

    m_clock.m_dwNow += 100;
    EXPECT_EQ(grabber.GetFrameInfo(1), frame); // the last picture stays readable
    EXPECT_EQ(m_pFake->m_nGrabs, 1);
    grabber.UpdateFormat(); // no format from a window that is gone
    EXPECT_EQ(grabber.m_pFrame, nullptr);
    EXPECT_EQ(grabber.m_nHeaderSize, 0);
    EXPECT_EQ(grabber.GetFrameInfo(1), nullptr);
    EXPECT_EQ(grabber.GetFrameBits(1), nullptr);
}

} // namespace

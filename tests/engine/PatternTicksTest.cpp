#include "tests/engine/EngineFixture.h"

#include "capture/VideoSourceTable.h"
#include "platform/FakeCaptureDriver.h"
#include "platform/MilliClock.h"
#include "platform/VirtualDrivers.h"

#include <gtest/gtest.h>

namespace {

// Real ticks over the pattern driver's frames at 640 x 480 x 24: a white square moving
// 10 pixels right per frame over a background whose red grows to the right.
TEST(PatternTicksTest, MovingSquareFiresEveryTickAtItsTrailingEdge) {
    uint32_t now = 1000;
    SetMilliClock([&now] { return now; });
    {
        CScopedCaptureDrivers drivers({std::make_shared<CPatternDriver>()});
        CVideoSourceTable table;
        table.ProbeFormats();
        ASSERT_EQ(table.m_nSourceCount, 1);
        ASSERT_EQ(table.m_aCurWidth[0], 640);
        ASSERT_EQ(table.m_aCurBitCount[0], 24);

        CEngineTest camera;
        camera.m_settings.m_bStoreLog = 1;
        camera.m_engine.m_pMainFrame = &table;
        const int side = PatternSide(480);
        const int row = PatternTop(480); // the square is centred: the same row bottom-up
        for (int tick = 0; tick < 5; ++tick) {
            now += FrameTickMs;
            table.GrabAll();
            ASSERT_TRUE(camera.m_engine.Tick()) << tick;
            ASSERT_EQ(camera.m_engine.m_calls.size(), size_t(2 * tick + 2)) << tick;
            const CEventCall& log = camera.m_engine.m_calls.back();
            if (tick == 0) {
                // Against the zero reference the first pixel's green rose most.
                EXPECT_EQ(log, LogCall(CauseMotion, 1, 0, 0, 0, 0, 0));
                continue;
            }
            // The strongest change is where the square uncovered the dark red of the left.
            const int left = PatternLeft(640, 480, tick - 1);
            EXPECT_EQ(log, LogCall(CauseMotion, tick + 1, left, row, 255, 0, 255)) << tick;
            EXPECT_LT(left + side, 640);
        }
        // What the view shows is the latest frame, filtered (unchanged at 100 %).
        const FrameRef frame = table.LatestFrame(0);
        EXPECT_EQ(camera.m_engine.FrameInfo(), frame.pInfo);
        EXPECT_TRUE(std::equal(frame.pBits, frame.pBits + frame.pInfo->biSizeImage,
                               camera.m_engine.m_pWorkBits.begin()));
    }
    SetMilliClock({});
}

} // namespace

// A driver's biSizeImage is taken as it comes; a tick must never read past the frame
// memory behind it, which holds the packed pixels plus the grabber's slack.
TEST(PatternTicksTest, ImageSizeBeyondTheFrameMemoryIsNotRead) {
    uint32_t now = 1000;
    SetMilliClock([&now] { return now; });
    {
        auto fake = std::make_shared<CFakeCaptureDriver>("Cam");
        fake->m_bAcceptsAll = false; // keeps its own 160 x 120 x 24 format
        fake->SetFormat(160, 120, 24);
        CScopedCaptureDrivers drivers({fake});
        CVideoSourceTable table;
        table.ProbeFormats();
        ASSERT_EQ(table.m_nSourceCount, 1);
        const uint32_t pixels = 160 * 120 * 3;
        struct Case {
            uint32_t nSizeImage;
            bool bRead;
        };
        const Case cases[] = {{pixels, true},
                              {pixels + CFrameGrabber::FrameSlack, true},
                              {pixels + CFrameGrabber::FrameSlack + 1, false},
                              {FrameBufferSize, false}};
        for (const Case& c : cases) {
            fake->Header().biSizeImage = c.nSizeImage;
            table.m_aGrabber[0].UpdateFormat();
            now += FrameTickMs;
            table.GrabAll();
            CEngineTest camera;
            camera.m_engine.m_pMainFrame = &table;
            EXPECT_EQ(table.LatestFrame(0).pBits != nullptr, c.bRead) << c.nSizeImage;
            EXPECT_EQ(camera.m_engine.Tick(), c.bRead) << c.nSizeImage;
            EXPECT_EQ(camera.StoreCount(), c.bRead ? 1u : 0u) << c.nSizeImage;
        }
    }
    SetMilliClock({});
}

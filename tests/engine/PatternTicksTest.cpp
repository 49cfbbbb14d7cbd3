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

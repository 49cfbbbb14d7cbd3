#include "tests/engine/EngineFixture.h"

#include "capture/VideoSourceTable.h"
#include "drivers/VirtualDrivers.h"
#include "platform/StandardErrorSink.h"
#include "tests/support/FakeCaptureDriver.h"
#include "tests/support/NextPictures.h"
#include "tests/support/SteppedClock.h"

#include <gtest/gtest.h>

namespace {

// Real ticks over the pattern driver's frames at 640 x 480 x 24: a white square moving
// 10 pixels right per frame over a background whose red grows to the right.
TEST(PatternTicksTest, MovingSquareFiresEveryTickAtItsTrailingEdge) {
    CSteppedClock clock;
    {
        CScopedCaptureDrivers drivers({std::make_shared<CPatternDriver>()});
        const CStandardErrorSink sink;
        CVideoSourceTable table(clock, sink);
        table.ProbeFormats();
        ASSERT_EQ(table.SourceCount(), 1);
        ASSERT_EQ(table.CurrentFormat(0).nWidth, 640);
        ASSERT_EQ(table.CurrentFormat(0).nBitCount, 24);

        CEngineTest camera(&table);
        camera.m_settings.m_bStoreLog = 1;
        const int side = PatternSide(480);
        const int row = PatternTop(480); // the square is centred: the same row bottom-up
        for (int tick = 0; tick < 5; ++tick) {
            clock.Step(VirtualFrameIntervalMs);
            ASSERT_TRUE(TakeNextPictures(table));
            ASSERT_TRUE(camera.Tick()) << tick;
            ASSERT_EQ(camera.m_calls.size(), size_t(2 * tick + 2)) << tick;
            const CEventCall& log = camera.m_calls.back();
            if (tick == 0) {
                // Against the zero reference the first pixel's green rose most.
                EXPECT_EQ(log, LogCall(ECause::Motion, 1, 0, 0, 0, 0, 0));
                continue;
            }
            // The strongest change is where the square uncovered the dark red of the left.
            const int left = PatternLeft(640, 480, tick - 1);
            EXPECT_EQ(log, LogCall(ECause::Motion, tick + 1, left, row, 255, 0, 255)) << tick;
            EXPECT_LT(left + side, 640);
        }
        // What the view shows is the latest frame, filtered (unchanged at 100 %).
        const FramePtr frame = table.LatestFrame(0);
        EXPECT_EQ(camera.m_engine.FrameInfo(), &frame->Info());
        EXPECT_TRUE(std::equal(frame->Bits(), frame->Bits() + frame->Info().biSizeImage,
                               camera.Work().begin()));
    }
}

} // namespace

// A driver's biSizeImage is taken as it comes; a tick must never read past the pixels the
// frame holds, which are the packed width x height x depth bytes.
TEST(PatternTicksTest, ImageSizeBeyondTheFrameMemoryIsNotRead) {
    CSteppedClock clock;
    {
        auto fake = std::make_shared<CFakeCaptureDriver>("Cam");
        fake->m_bAcceptsAll = false; // keeps its own 160 x 120 x 24 format
        fake->SetFormat(160, 120, 24);
        CScopedCaptureDrivers drivers({fake});
        const CStandardErrorSink sink;
        CVideoSourceTable table(clock, sink);
        table.ProbeFormats();
        ASSERT_EQ(table.SourceCount(), 1);
        const uint32_t pixels = 160 * 120 * 3;
        struct Case {
            uint32_t nSizeImage;
            bool bRead;
            unsigned nStores; // an image size of 0 compares nothing, so never fires
        };
        const Case cases[] = {
            {0, true, 0}, {pixels, true, 1}, {pixels + 1, false, 0}, {4 * pixels, false, 0}};
        for (const Case& c : cases) {
            fake->Header().biSizeImage = c.nSizeImage;
            table.UpdateFormat(0);
            clock.Step(VirtualFrameIntervalMs);
            ASSERT_TRUE(TakeNextPictures(table));
            CEngineTest camera(&table);
            ASSERT_EQ(table.LatestFrame(0)->Info().biSizeImage, c.nSizeImage);
            EXPECT_EQ(camera.Tick(), c.bRead) << c.nSizeImage;
            EXPECT_EQ(camera.StoreCount(), c.nStores) << c.nSizeImage;
        }
    }
}

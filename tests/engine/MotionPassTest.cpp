#include "engine/MotionPass.h"
#include "engine/DetectionMask.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

namespace {

// Changed pixels with a changed pixel among their eight neighbours, counted plainly; box
// receives their box.
uint32_t PlainNeighbourCount(const std::vector<bool>& changed, int32_t width, CPixelBox& box) {
    int32_t left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;
    const int32_t pixels = int32_t(changed.size());
    const int32_t rows = (pixels + width - 1) / width;
    const auto at = [&](int32_t x, int32_t y) {
        const int32_t p = y * width + x;
        return x >= 0 && x < width && y >= 0 && y < rows && p < pixels && changed[size_t(p)];
    };
    uint32_t count = 0;
    for (int32_t p = 0; p < pixels; ++p) {
        const int32_t x = p % width;
        const int32_t y = p / width;
        bool near = false;
        for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                near = near || ((dx != 0 || dy != 0) && at(x + dx, y + dy));
            }
        }
        if (changed[size_t(p)] && near) {
            ++count;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    box = right < 0 ? CPixelBox{} : CPixelBox{left, top, right - left + 1, bottom - top + 1};
    return count;
}

// A 24-bit grey frame of the given size with every pixel at level.
CTestFrame GreyFrame(int32_t width, int32_t height, uint8_t level) {
    CTestFrame frame(width, height, 24);
    frame.Fill(level);
    return frame;
}

// Runs one pass of frame against reference (both kept by the caller) with the settings.
CPassResult RunOnce(CMotionPass& motion, const CCameraSettings& settings, CTestFrame frame,
                    std::vector<uint8_t>& reference) {
    return motion.Run(settings, frame.info, frame.bits.data(), reference.data(),
                      frame.info.biSizeImage);
}

CCameraSettings Defaults() {
    CCameraSettings s;
    FillNewCameraDefaults(s, "/tmp/");
    return s;
}

} // namespace

TEST(Segmentation, NeighbourCountMatchesThePlainCount) {
    std::mt19937 random(3);
    // Widths around the 64-pixel chunks, one-pixel rows and columns, partial last rows.
    const struct {
        int32_t width;
        int32_t pixels;
    } shapes[] = {{1, 50},   {50, 1},     {7, 49},     {63, 630}, {64, 640},
                  {65, 650}, {130, 1300}, {130, 1299}, {200, 7},  {640, 640 * 12}};
    for (const auto& shape : shapes) {
        for (const int density : {2, 10, 50, 95}) {
            std::vector<bool> changed(size_t(shape.pixels));
            std::vector<uint8_t> map(ChangedMapBytes(uint32_t(shape.pixels)), 0);
            for (int32_t p = 0; p < shape.pixels; ++p) {
                changed[size_t(p)] = int(random() % 100) < density;
                map[size_t(p) / 8] |= uint8_t(changed[size_t(p)] ? 1u << (p % 8) : 0u);
            }
            CPixelBox box;
            CPixelBox plainBox;
            EXPECT_EQ(CountWithChangedNeighbour(map.data(), uint32_t(shape.width),
                                                uint32_t(shape.pixels), &box),
                      PlainNeighbourCount(changed, shape.width, plainBox))
                << shape.width << " x " << shape.pixels << " at " << density << " %";
            EXPECT_EQ(box, plainBox) << shape.width << " x " << shape.pixels;
        }
    }
}

TEST(Segmentation, NoiseCountsNothingAMovingObjectAlmostAll) {
    CCameraSettings s = Defaults();
    s.m_bImageSegmentation = 1;
    const int32_t width = 160;
    const int32_t height = 120;
    // Noise: isolated pixels flipped far beyond the margin, none next to another.
    CTestFrame noisy = GreyFrame(width, height, 100);
    uint32_t flipped = 0;
    for (int32_t y = 0; y < height; y += 3) {
        for (int32_t x = (y / 3) % 2; x < width; x += 3) {
            noisy.SetPixel24(y * width + x, 250, 250, 250);
            ++flipped;
        }
    }
    CMotionPass motion;
    std::vector<uint8_t> reference = GreyFrame(width, height, 100).bits;
    EXPECT_EQ(RunOnce(motion, s, noisy, reference).nChanged, 0u);

    // An object: a 40 x 30 block that appears; none of its pixels is isolated.
    CTestFrame object = GreyFrame(width, height, 100);
    for (int32_t y = 40; y < 70; ++y) {
        for (int32_t x = 60; x < 100; ++x) {
            object.SetPixel24(y * width + x, 20, 20, 20);
        }
    }
    reference = GreyFrame(width, height, 100).bits;
    EXPECT_EQ(RunOnce(motion, s, object, reference).nChanged, 40u * 30u);
    s.m_bImageSegmentation = 0;
    reference = GreyFrame(width, height, 100).bits;
    EXPECT_EQ(RunOnce(motion, s, noisy, reference).nChanged, flipped);
}

TEST(DetectionMask, ParsesAndFormatsRectangles) {
    EXPECT_EQ(ParseMask(""), std::vector<CMaskRect>{});
    EXPECT_EQ(ParseMask("1,2,3,4;50,60,10,20"),
              (std::vector<CMaskRect>{{1, 2, 3, 4}, {50, 60, 10, 20}}));
    // Entries that are not four integers are skipped, the others kept.
    EXPECT_EQ(ParseMask("1,2,3;x,1,2,3;5, 6, 7, 8;;1,2,3,4,5;-1,-2,3,4"),
              (std::vector<CMaskRect>{{5, 6, 7, 8}, {-1, -2, 3, 4}}));
    const std::vector<CMaskRect> rects = {{0, 0, 10, 10}, {-5, 7, 300, 2}};
    EXPECT_EQ(ParseMask(FormatMask(rects)), rects);
    EXPECT_EQ(FormatMask(rects), "0,0,10,10;-5,7,300,2");
}

// Masked pixels neither count nor give the strongest change, and the detection level is a
// share of the unmasked pixels. Rows of the mask count from the top of the picture.
TEST(DetectionMask, IgnoredPixelsAndTheLevelOfTheRest) {
    const int32_t width = 10;
    const int32_t height = 10;
    CCameraSettings s = Defaults();
    s.m_nMarginLevel = 0;
    // The top half of the picture: the last five stored rows.
    s.SetExtension("mask", "0,0,10,5");
    CTestFrame frame = GreyFrame(width, height, 0);
    frame.SetPixel24(95, 200, 200, 200); // shown row 0: masked, and the strongest change
    for (int p = 0; p < 6; ++p) {
        frame.SetPixel24(p, 0, 0, 50); // stored row 0 = shown row 9
    }
    CMotionPass motion;
    std::vector<uint8_t> reference(frame.bits.size(), 0);
    const CPassResult pass = RunOnce(motion, s, frame, reference);
    EXPECT_EQ(pass.nChanged, 6u);
    EXPECT_EQ(pass.nStrongest, 50);
    EXPECT_LT(pass.nStrongestOffset, 6u * 3u);
    EXPECT_EQ(motion.CountedBytes(), 50u * 3u);
    // 6 of 50 counted pixels is 12 %: above a level of 10 %, which 6 of 100 would not be.
    EXPECT_TRUE(motion.AboveLevel(10));
    EXPECT_FALSE(motion.AboveLevel(12));
    EXPECT_DOUBLE_EQ(motion.ChangedPercent(), 12.0);

    // Corners in any order, clipped to the frame; all masked: nothing ever counts.
    s.SetExtension("mask", "20,20,-3,-3");
    reference.assign(frame.bits.size(), 0);
    EXPECT_EQ(RunOnce(motion, s, frame, reference).nChanged, 0u);
    EXPECT_EQ(motion.CountedBytes(), 0u);
    EXPECT_FALSE(motion.AboveLevel(0));
    EXPECT_DOUBLE_EQ(motion.ChangedPercent(), 0.0);
}

// The box of the counted changed pixels, rows from the top of the picture: a bottom-up frame
// stores its bottom row first. The mask, segmentation and a tick's own exclusions narrow it.
TEST(MotionBox, CountedChangesAsShown) {
    const int32_t width = 40;
    const int32_t height = 30;
    CTestFrame frame = GreyFrame(width, height, 100);
    // An object at shown columns 5..14, rows 2..7 (stored rows 22..27) and one stray pixel at
    // shown column 30, row 20 (stored row 9).
    for (int32_t y = 22; y < 28; ++y) {
        for (int32_t x = 5; x < 15; ++x) {
            frame.SetPixel24(y * width + x, 10, 10, 10);
        }
    }
    frame.SetPixel24(9 * width + 30, 250, 250, 250);
    const std::vector<uint8_t> still = GreyFrame(width, height, 100).bits;
    // Stored columns 0..19 of every row left out, as a flapping cell's map would.
    std::vector<uint8_t> leftHalfOut(ChangedMapBytes(uint32_t(width * height)), 0xFF);
    for (int32_t p = 0; p < width * height; ++p) {
        if (p % width < 20) {
            leftHalfOut[size_t(p) / 8] &= uint8_t(~(1u << (p % 8)));
        }
    }
    struct {
        const char* what;
        int32_t segmentation;
        const char* mask;
        bool bExclude;
        CPixelBox box;
    } const cases[] = {
        {"plain", 0, "", false, {5, 2, 26, 19}},
        {"stray pixel dropped by segmentation", 1, "", false, {5, 2, 10, 6}},
        {"object masked", 0, "0,0,20,10", false, {30, 20, 1, 1}},
        {"object left out for the tick", 0, "", true, {30, 20, 1, 1}},
        {"nothing left", 1, "0,0,20,10", false, {}},
    };
    for (const auto& c : cases) {
        CCameraSettings s = Defaults();
        s.m_nMarginLevel = 10;
        s.m_bImageSegmentation = c.segmentation;
        s.SetExtension("mask", c.mask);
        CMotionPass motion;
        std::vector<uint8_t> reference = still;
        CTestFrame work = frame;
        motion.Run(s, work.info, work.bits.data(), reference.data(), work.info.biSizeImage,
                   c.bExclude ? leftHalfOut.data() : nullptr);
        EXPECT_EQ(motion.Box(), c.box) << c.what;
    }
    // A top-down frame keeps its rows.
    CTestFrame topDown = frame;
    topDown.info.biHeight = -height;
    CMotionPass motion;
    std::vector<uint8_t> reference = still;
    CCameraSettings s = Defaults();
    motion.Run(s, topDown.info, topDown.bits.data(), reference.data(), topDown.info.biSizeImage);
    EXPECT_EQ(motion.Box(), (CPixelBox{5, 9, 26, 19}));
}

// Pixels a tick leaves out count like masked ones: the level is a share of the rest.
TEST(MotionBox, ExcludedPixelsLeaveTheLevelToTheRest) {
    const int32_t width = 10;
    const int32_t height = 10;
    CCameraSettings s = Defaults();
    s.m_nMarginLevel = 0;
    s.SetExtension("mask", "0,0,10,5"); // stored rows 5..9
    std::vector<uint8_t> counted(ChangedMapBytes(100), 0xFF);
    counted[0] = 0; // stored pixels 0..7 left out too
    CTestFrame frame = GreyFrame(width, height, 0);
    for (int p = 0; p < 12; ++p) {
        frame.SetPixel24(p, 0, 0, 50);
    }
    CMotionPass motion;
    std::vector<uint8_t> reference(frame.bits.size(), 0);
    EXPECT_EQ(motion
                  .Run(s, frame.info, frame.bits.data(), reference.data(), frame.info.biSizeImage,
                       counted.data())
                  .nChanged,
              4u);
    EXPECT_EQ(motion.CountedBytes(), 42u * 3u);
    EXPECT_EQ(motion.Box(), (CPixelBox{0, 8, 10, 2}));
}

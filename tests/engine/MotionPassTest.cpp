#include "engine/MotionPass.h"
#include "engine/DetectionMask.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Changed pixels with a changed pixel among their eight neighbours, counted plainly.
uint32_t PlainNeighbourCount(const std::vector<bool>& changed, int32_t width) {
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
        count += changed[size_t(p)] && near ? 1u : 0u;
    }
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
            EXPECT_EQ(CountWithChangedNeighbour(map.data(), uint32_t(shape.width),
                                                uint32_t(shape.pixels)),
                      PlainNeighbourCount(changed, shape.width))
                << shape.width << " x " << shape.pixels << " at " << density << " %";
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

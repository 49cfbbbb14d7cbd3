#include "engine/FlapCells.h"
#include "engine/MotionPass.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int64_t TickMs = 400;
constexpr int32_t Grid = 5;

struct CCellAt {
    int32_t column, row;
};

} // namespace

// Tick by tick on a 5 x 5 grid of cells at 400 ms, what the watched cell does: '.' counts and
// does not flap, 'f' flaps but counts this tick (a change crossed into a still cell next to
// it), 'x' flaps and is left out.
TEST(FlapCells, DecisionTickByTick) {
    const CCellAt watched{2, 2};
    struct {
        const char* what;
        int ticks;
        // The cells that change on tick k.
        std::function<std::vector<CCellAt>(int k)> changes;
        const char* decisions;
        int64_t flapMs = 60000;
    } const cases[] = {
        {"a cell changing on every tick, its neighbours still", 10,
         [](int) {
             return std::vector<CCellAt>{{2, 2}};
         },
         "......xxxx"},
        {"changing in 7 of the last 10 ticks is most of them", 12,
         [](int k) {
             return k % 3 != 2 ? std::vector<CCellAt>{{2, 2}} : std::vector<CCellAt>{};
         },
         ".........xxx"},
        {"a walker crosses the grid, two ticks a cell", 12,
         [](int k) {
             return std::vector<CCellAt>{{k / 2 % Grid, 2}};
         },
         "............"},
        {"a neighbour moving now and then keeps it counting", 14,
         [](int k) {
             std::vector<CCellAt> cells{{2, 2}};
             if (k % 3 == 0) {
                 cells.push_back({3, 2});
             }
             return cells;
         },
         ".............."},
        {"a change crossing into a still neighbour counts the flapping cell", 10,
         [](int k) {
             std::vector<CCellAt> cells{{2, 2}};
             if (k == 8) {
                 cells.push_back({1, 1});
             }
             return cells;
         },
         "......xxfx"},
        {"a still cell two cells away changes nothing", 10,
         [](int k) {
             std::vector<CCellAt> cells{{2, 2}};
             if (k == 8) {
                 cells.push_back({0, 0});
             }
             return cells;
         },
         "......xxxx"},
        {"two cells flapping together", 10,
         [](int) {
             return std::vector<CCellAt>{{2, 2}, {3, 2}};
         },
         "......xxxx"},
        {"left out until flap_time after the rule last held (tick 10)", 16,
         [](int k) {
             return k < 8 ? std::vector<CCellAt>{{2, 2}} : std::vector<CCellAt>{};
         },
         "......xxxxxxxxx.", 2000},
    };
    for (const auto& c : cases) {
        CFlapCells flap;
        std::string decisions;
        for (int k = 0; k < c.ticks; ++k) {
            std::vector<uint8_t> changed(size_t(Grid * Grid), 0);
            for (const CCellAt& cell : c.changes(k)) {
                changed[size_t(cell.row * Grid + cell.column)] = 1;
            }
            flap.Observe(changed, Grid, Grid, k * TickMs, c.flapMs);
            const bool bFlaps = flap.Flapping(watched.column, watched.row);
            const bool bOut = flap.LeftOut(watched.column, watched.row);
            decisions += bOut ? 'x' : bFlaps ? 'f' : '.';
        }
        EXPECT_EQ(decisions, c.decisions) << c.what;
    }
}

// From frames: a flickering patch in one cell of a 96 x 64 frame stops counting in the pass,
// the cell shown where it is in the picture; a change elsewhere still counts.
TEST(FlapCells, FramesLeaveTheFlappingCellOutOfThePass) {
    const int32_t width = 96;
    const int32_t height = 64;
    CCameraSettings s;
    FillNewCameraDefaults(s, "/tmp/");
    s.m_nMarginLevel = 10;
    CTestFrame frame(width, height, 24);
    frame.Fill(100);
    std::vector<uint8_t> reference = frame.bits;
    CFlapCells flap;
    CMotionPass motion;
    // The patch: stored columns 40..55, rows 4..19, in cell (1, 0).
    const auto flicker = [&](CTestFrame& f, uint8_t level) {
        for (int32_t y = 4; y < 20; ++y) {
            for (int32_t x = 40; x < 56; ++x) {
                f.SetPixel24(y * width + x, level, level, level);
            }
        }
    };
    std::vector<uint32_t> changed;
    for (int k = 0; k < 12; ++k) {
        CTestFrame tick = frame;
        flicker(tick, k % 2 == 0 ? 200 : 20);
        if (k == 11) {
            tick.SetPixel24(50 * width + 10, 0, 0, 0); // far from the patch, cell (0, 1)
        }
        flap.Update(tick.info, tick.bits.data(), reference.data(), tick.info.biSizeImage,
                    MarginThreshold(s), k * TickMs, 60000);
        changed.push_back(motion
                              .Run(s, tick.info, tick.bits.data(), reference.data(),
                                   tick.info.biSizeImage, flap.Counted())
                              .nChanged);
    }
    EXPECT_EQ(changed, (std::vector<uint32_t>{256, 256, 256, 256, 256, 256, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(motion.CountedBytes(), uint32_t(width * height - 32 * 32) * 3);
    // Stored rows 0..31 of a bottom-up frame are the picture's rows 32..63.
    EXPECT_EQ(flap.ShownCells(), (std::vector<CMaskRect>{{32, 32, 64, 64}}));
}

#include "engine/PixelPass.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// A 640 x 480 x 24 frame and 256 bytes more.
constexpr uint32_t FullFrameBytes = 640 * 480 * 3 + 256;

// The pass written out plainly, pixel by pixel, for settings inside their page ranges. Pixels
// that counted says are masked are filtered but neither counted nor the strongest; changed
// receives the counted changed pixels. With a row width, the box of the counted changed pixels.
CPassResult PlainPass(const CCameraSettings& s, int bitCount, std::vector<uint8_t>& work,
                      const std::vector<uint8_t>& reference, uint32_t nBytes,
                      const std::vector<bool>* counted = nullptr,
                      std::vector<bool>* changed = nullptr, uint32_t width = 0) {
    CPassResult result;
    int32_t left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;
    const auto inBox = [&](uint32_t pixel) {
        if (width != 0) {
            left = std::min(left, int32_t(pixel % width));
            right = std::max(right, int32_t(pixel % width));
            top = std::min(top, int32_t(pixel / width));
            bottom = std::max(bottom, int32_t(pixel / width));
        }
    };
    const int n = bitCount / 8;
    const int thr = s.m_nMarginLevel * 255 / 100;
    const int i = s.m_nIntensityPercent;
    for (uint32_t f = 0; f + uint32_t(n) <= nBytes; f += uint32_t(n)) {
        int cur[3];
        int old[3];
        for (int which = 0; which < 2; ++which) {
            const uint8_t* p = which == 0 ? &work[f] : &reference[f];
            int* c = which == 0 ? cur : old;
            if (bitCount == 24) {
                c[0] = p[0];
                c[1] = p[1];
                c[2] = p[2];
            } else {
                const int word = p[0] + 256 * p[1];
                c[0] = word % 32;
                c[1] = word / 32 % 32;
                c[2] = word / 1024 % 32;
            }
            if (s.m_bBlackWhite == 1) {
                c[0] = c[1] = c[2] = (c[0] + c[1] + c[2]) / n * i / 100 % 256;
            } else {
                c[0] = c[0] * i * s.m_nBluePercent / 10000;
                c[1] = c[1] * i * s.m_nGreenPercent / 10000;
                c[2] = c[2] * i * s.m_nRedPercent / 10000;
            }
        }
        const uint32_t pixel = f / uint32_t(n);
        const bool bCounted = counted == nullptr || (*counted)[pixel];
        if (s.m_bBlackWhite == 1) {
            if (std::abs(cur[0] - old[0]) > thr && bCounted) {
                ++result.nChanged;
                inBox(pixel);
                if (changed != nullptr) {
                    (*changed)[pixel] = true;
                }
            }
        } else {
            const int d[3] = {std::abs(cur[0] - old[0]), std::abs(cur[1] - old[1]),
                              std::abs(cur[2] - old[2])};
            if ((d[0] > thr || d[1] > thr || d[2] > thr) && bCounted) {
                ++result.nChanged;
                inBox(pixel);
                if (changed != nullptr) {
                    (*changed)[pixel] = true;
                }
                int32_t* colour[3] = {&result.nBlue, &result.nGreen, &result.nRed};
                for (int k = 0; k < 3; ++k) {
                    if (d[k] > result.nStrongest) {
                        result.nStrongest = d[k];
                        *colour[k] = old[k];
                        result.nStrongestOffset = f;
                    }
                }
            }
        }
        if (bitCount == 24) {
            work[f] = uint8_t(cur[0] % 256);
            work[f + 1] = uint8_t(cur[1] % 256);
            work[f + 2] = uint8_t(cur[2] % 256);
        } else {
            const int word = cur[2] % 32 * 1024 + cur[1] % 32 * 32 + cur[0] % 32;
            work[f] = uint8_t(word % 256);
            work[f + 1] = uint8_t(word / 256);
        }
    }
    if (right >= 0) {
        result.box = {left, top, right - left + 1, bottom - top + 1};
    }
    return result;
}

void ExpectSameResult(const CPassResult& engine, const CPassResult& plain, const char* where) {
    EXPECT_EQ(engine.nChanged, plain.nChanged) << where;
    EXPECT_EQ(engine.nStrongest, plain.nStrongest) << where;
    EXPECT_EQ(engine.nStrongestOffset, plain.nStrongestOffset) << where;
    EXPECT_EQ(engine.nRed, plain.nRed) << where;
    EXPECT_EQ(engine.nGreen, plain.nGreen) << where;
    EXPECT_EQ(engine.nBlue, plain.nBlue) << where;
    EXPECT_EQ(engine.box, plain.box) << where;
}

int RandomPercent(std::mt19937& random) {
    const int edges[] = {0, 1, 50, 99, 100, 101, 150, 199, 200};
    if (random() % 3 == 0) {
        return edges[random() % std::size(edges)];
    }
    return int(random() % 201);
}

class PixelPassTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { UseVectorPass(GetParam()); }
    void TearDown() override { UseVectorPass(true); }
};

TEST_P(PixelPassTest, MatchesThePlainPassInEveryMode) {
    std::mt19937 random(20011224);
    for (int round = 0; round < 400; ++round) {
        CCameraSettings s;
        s.m_bBlackWhite = int32_t(random() % 3); // 2 is colour: only 1 means grey
        s.m_nIntensityPercent = RandomPercent(random);
        s.m_nRedPercent = RandomPercent(random);
        s.m_nGreenPercent = RandomPercent(random);
        s.m_nBluePercent = RandomPercent(random);
        s.m_nMarginLevel = int32_t(random() % 101);
        // Filters that leave the frame as it is: 100 % overall, also as 50 % x 200 %.
        if (round % 5 == 1 || round % 10 == 3) {
            s.m_bBlackWhite = 0;
            s.m_nIntensityPercent = round % 5 == 1 ? 100 : 50;
            s.m_nRedPercent = s.m_nGreenPercent = s.m_nBluePercent = round % 5 == 1 ? 100 : 200;
        }
        // Weights just below 100 % that no 16-bit multiplier gives exactly, no value above 255.
        if (round % 10 == 7) {
            s.m_bBlackWhite = 0;
            s.m_nIntensityPercent = 99;
            s.m_nRedPercent = 101;
            s.m_nGreenPercent = int32_t(random() % 102);
            s.m_nBluePercent = int32_t(random() % 102);
        }
        const int bitCount = random() % 2 == 0 ? 24 : 16;
        // Mostly small frames of odd sizes; now and then a full one.
        const uint32_t nBytes =
            round % 100 == 0 ? FullFrameBytes - round / 100 : uint32_t(random() % 4000);

        std::vector<uint8_t> reference(nBytes + 8);
        for (uint8_t& b : reference) {
            b = uint8_t(random());
        }
        // The current frame: the reference with a varying share of pixels moved by a
        // varying amount, so that both the still runs and the changed pixels are exercised.
        std::vector<uint8_t> work = reference;
        const uint32_t share = random() % 101;
        // Now and then only small moves, near what the margin can still tell apart.
        const int amount = round % 4 == 2 ? int(random() % 12) : int(random() % 256);
        for (uint32_t f = 0; f < nBytes; ++f) {
            if (random() % 100 < share) {
                work[f] = uint8_t(work[f] + int(random() % uint32_t(2 * amount + 1)) - amount);
            }
        }
        // Rows narrower and wider than a vector step, and of whole steps.
        const uint32_t widths[] = {1, 7, 31, 32, 33, 64, 100, 640};
        const uint32_t width =
            round % 3 == 0 ? widths[random() % std::size(widths)] : 1 + uint32_t(random() % 300);
        std::vector<uint8_t> expectedWork = work;
        const std::vector<uint8_t> referenceBefore = reference;
        const CPassResult plain = PlainPass(s, bitCount, expectedWork, reference, nBytes);
        std::vector<uint8_t> boxedWork = work;
        const CPassResult plainBoxed =
            PlainPass(s, bitCount, boxedWork, reference, nBytes, nullptr, nullptr, width);
        std::vector<uint8_t> filtered = work;
        std::vector<uint8_t> updatedWork = work;
        const std::vector<uint8_t> updatedWorkBefore = work;
        std::vector<uint8_t> updatedReference = reference;

        const CPassResult engine = RunPixelPass(s, bitCount, work.data(), reference.data(), nBytes);
        const std::string where =
            "round " + std::to_string(round) + ", " + std::to_string(bitCount) + "-bit, grey " +
            std::to_string(s.m_bBlackWhite) + ", " + std::to_string(nBytes) + " bytes";
        ExpectSameResult(engine, plain, where.c_str());
        ASSERT_EQ(work, expectedWork) << where;
        ASSERT_EQ(reference, referenceBefore) << where;

        FilterFrame(s, bitCount, filtered.data(), nBytes);
        ASSERT_EQ(filtered, expectedWork) << where;

        // With the reference update folded in: the reference becomes the first nBytes of
        // the current frame as it came, unfiltered, and nothing beyond. The box alone asks
        // for no other map.
        CPassMaps boxOnly;
        boxOnly.nBoxWidth = width;
        const CPassResult updating = RunPixelPassUpdating(s, bitCount, updatedWork.data(),
                                                          updatedReference.data(), nBytes, boxOnly);
        ExpectSameResult(updating, plainBoxed,
                         (where + ", width " + std::to_string(width)).c_str());
        ASSERT_EQ(updatedWork, expectedWork) << where;
        std::vector<uint8_t> expectedReference = updatedWorkBefore;
        std::copy(referenceBefore.begin() + nBytes, referenceBefore.end(),
                  expectedReference.begin() + nBytes);
        ASSERT_EQ(updatedReference, expectedReference) << where;

        // With a mask (some pixels not counted) and the changed map kept.
        const uint32_t pixels = nBytes / uint32_t(bitCount / 8);
        std::vector<bool> counted(pixels);
        std::vector<uint8_t> countedBits(ChangedMapBytes(pixels) + 1, 0);
        const uint32_t maskedShare = random() % 3 == 0 ? 100 : random() % 100;
        for (uint32_t p = 0; p < pixels; ++p) {
            counted[p] = random() % 100 >= maskedShare;
            countedBits[p / 8] = uint8_t(countedBits[p / 8] | (counted[p] ? 1u << (p % 8) : 0u));
        }
        std::vector<bool> expectedChanged(pixels);
        std::vector<uint8_t> plainWork = updatedWorkBefore;
        const CPassResult plainMasked = PlainPass(s, bitCount, plainWork, referenceBefore, nBytes,
                                                  &counted, &expectedChanged, width);
        std::vector<uint8_t> maskedWork = updatedWorkBefore;
        std::vector<uint8_t> changedBits(ChangedMapBytes(pixels) + 1, 0xAA);
        CPassMaps maps;
        maps.pCounted = countedBits.data();
        maps.pChanged = changedBits.data();
        maps.nBoxWidth = width;
        std::vector<uint8_t> maskedReference = referenceBefore;
        const CPassResult masked = RunPixelPassUpdating(s, bitCount, maskedWork.data(),
                                                        maskedReference.data(), nBytes, maps);
        ExpectSameResult(masked, plainMasked, (where + ", masked").c_str());
        for (uint32_t p = 0; p < pixels; ++p) {
            ASSERT_EQ((changedBits[p / 8] >> (p % 8) & 1) != 0, expectedChanged[p])
                << where << ", pixel " << p;
        }
        ASSERT_EQ(maskedWork, plainWork) << where;
        ASSERT_EQ(maskedReference, expectedReference) << where;
    }
}

TEST_P(PixelPassTest, CycleMatchesThePlainPassOverSuccessiveFrames) {
    std::mt19937 random(7);
    CEngineTest camera;
    camera.m_settings.m_nBluePercent = 70;
    camera.m_settings.m_nRedPercent = 180;
    camera.m_settings.m_nMarginLevel = 5;
    camera.m_settings.m_bStoreLog = 1;
    CTestFrame frame(64, 48, 24);
    std::vector<uint8_t> reference(frame.bits.size(), 0); // the buffers follow the frame
    for (int tick = 0; tick < 6; ++tick) {
        for (uint8_t& b : frame.bits) {
            b = uint8_t(random() % 64 + 100);
        }
        std::vector<uint8_t> work = frame.bits;
        const CPassResult plain =
            PlainPass(camera.m_settings, 24, work, reference, frame.info.biSizeImage);
        std::copy(frame.bits.begin(), frame.bits.end(), reference.begin());
        camera.m_calls.clear();
        ASSERT_TRUE(camera.Tick(frame));
        // The filtered frame; the reference the engine kept is checked by the next tick,
        // whose plain pass runs against this frame as it came.
        ASSERT_EQ(camera.Work(), work) << tick;
        ASSERT_EQ(camera.m_calls.size(), 2u) << tick;
        const uint32_t pixel = plain.nStrongestOffset / 3;
        EXPECT_EQ(camera.m_calls[1],
                  LogCall(ECause::Motion, tick + 1, int(pixel % 64), int(pixel / 64), plain.nRed,
                          plain.nGreen, plain.nBlue))
            << tick;
    }
}

// Two identical frames never differ, whatever the filter: the reference is the previous frame
// as it came, filtered by the same rule as the current one. Only the first tick, against the
// zero reference, may fire.
TEST_P(PixelPassTest, StillSceneFiresOnlyOnTheFirstTick) {
    struct {
        int bitCount;
        int32_t grey, red, green, blue, intensity;
    } const filters[] = {
        {24, 0, 70, 100, 130, 100},  {24, 0, 100, 100, 100, 50},  {24, 0, 200, 0, 199, 150},
        {24, 1, 100, 100, 100, 100}, {24, 1, 100, 100, 100, 200}, {16, 1, 100, 100, 100, 100},
        {16, 0, 70, 100, 130, 100},  {16, 0, 100, 100, 100, 180},
    };
    std::mt19937 random(99);
    for (const auto& f : filters) {
        CEngineTest camera;
        camera.m_settings.m_bBlackWhite = f.grey;
        camera.m_settings.m_nRedPercent = f.red;
        camera.m_settings.m_nGreenPercent = f.green;
        camera.m_settings.m_nBluePercent = f.blue;
        camera.m_settings.m_nIntensityPercent = f.intensity;
        CTestFrame frame(64, 48, uint16_t(f.bitCount));
        for (uint8_t& b : frame.bits) {
            b = uint8_t(random() % 192 + 64);
        }
        for (int tick = 0; tick < 4; ++tick) {
            ASSERT_TRUE(camera.Tick(frame));
        }
        EXPECT_EQ(camera.StoreCount(), 1u)
            << f.bitCount << "-bit, grey " << f.grey << ", " << f.red << "/" << f.green << "/"
            << f.blue << " at " << f.intensity;
    }
}

INSTANTIATE_TEST_SUITE_P(VectorAndPlain, PixelPassTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Vector" : "Plain";
                         });

TEST(FilterMultiplierTest, IsExact) {
    for (int32_t weight = 0; weight <= MaxFilterPercent * MaxFilterPercent; ++weight) {
        const uint32_t m = FilterMultiplier(weight);
        const uint32_t high = m >> 16;
        const uint32_t low = m & 0xFFFF;
        for (uint32_t v = 0; v < 256; ++v) {
            const uint32_t exact = v * uint32_t(weight) / FilterDivisor;
            // The 16-bit lane form: both partial sums stay below 2^16.
            const uint32_t lanes = v * high + (v * low >> 16);
            if (((uint64_t(v) * m) >> FilterShift) != exact || lanes > 0xFFFF ||
                lanes >> (FilterShift - 16) != exact) {
                FAIL() << "weight " << weight << ", value " << v;
            }
        }
    }
}

} // namespace

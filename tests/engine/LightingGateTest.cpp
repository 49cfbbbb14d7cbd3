#include "engine/LightingGate.h"
#include "engine/MotionPass.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t Width = 64;
constexpr int32_t Height = 48;

// A textured scene: every component somewhere in 40..200.
std::vector<uint8_t> Scene() {
    std::mt19937 random(8);
    std::vector<uint8_t> bits(size_t(Width) * Height * 3);
    for (uint8_t& b : bits) {
        b = uint8_t(40 + random() % 161);
    }
    return bits;
}

// What a tick shows: the scene under a light, with sensor noise, and what stands in it.
struct CShot {
    double dLight = 1.0;
    bool bObject = false;  // a dark 16 x 16 block at column 8, row 8
    bool bGrey = false;    // the three components made equal (an infrared switch)
    bool bHalfLit = false; // the left half of the frame twice as bright (a lamp beside it)
};

CTestFrame Shoot(const std::vector<uint8_t>& scene, const CShot& shot, std::mt19937& noise) {
    CTestFrame frame(Width, Height, 24);
    for (int32_t p = 0; p < Width * Height; ++p) {
        const int32_t x = p % Width;
        const int32_t y = p / Width;
        const double light = shot.bHalfLit && x < Width / 2 ? 2.0 * shot.dLight : shot.dLight;
        int c[3];
        for (int k = 0; k < 3; ++k) {
            c[k] =
                int(std::lround(scene[size_t(p) * 3 + size_t(k)] * light)) + int(noise() % 5) - 2;
        }
        if (shot.bGrey) {
            c[0] = c[1] = c[2] = (c[0] + c[1] + c[2]) / 3;
        }
        if (shot.bObject && x >= 8 && x < 24 && y >= 8 && y < 24) {
            c[0] = c[1] = c[2] = 5;
        }
        frame.SetPixel24(p, uint8_t(std::clamp(c[0], 0, 255)), uint8_t(std::clamp(c[1], 0, 255)),
                         uint8_t(std::clamp(c[2], 0, 255)));
    }
    return frame;
}

// The decision of each tick: '.' still, 'M' motion, 'L' lighting change; the first shot is
// the reference the sequence starts from.
std::string Decide(const std::vector<CShot>& shots, bool bGate, const std::string& mask = "") {
    CCameraSettings s;
    FillNewCameraDefaults(s, "/tmp/");
    s.m_nMarginLevel = 10;
    s.m_nDetectionLevel = 2;
    s.SetExtension("mask", mask);
    const std::vector<uint8_t> scene = Scene();
    std::mt19937 noise(4);
    std::vector<uint8_t> reference = Shoot(scene, shots[0], noise).bits;
    CMotionPass motion;
    CLightingGate gate;
    std::string decisions;
    for (size_t k = 1; k < shots.size(); ++k) {
        CTestFrame frame = Shoot(scene, shots[k], noise);
        const uint32_t bytes = frame.info.biSizeImage;
        uint8_t* compared = reference.data();
        if (bGate) {
            compared = gate.Compensate(24, frame.bits.data(), reference, bytes,
                                       motion.MaskMap(s, frame.info, bytes));
        }
        motion.Run(s, frame.info, frame.bits.data(), compared, bytes);
        if (bGate) {
            gate.Finish(reference);
        }
        if (bGate && IsLightingChange(motion.ChangedPercent(), 60)) {
            decisions += 'L';
        } else {
            decisions += motion.AboveLevel(s.m_nDetectionLevel) ? 'M' : '.';
        }
    }
    return decisions;
}

std::vector<CShot> Lights(std::initializer_list<double> lights) {
    std::vector<CShot> shots;
    for (const double light : lights) {
        shots.push_back({light});
    }
    return shots;
}

} // namespace

// Tick by tick, with the gate and without it: steps and ramps of the whole frame's light are
// neither motion nor, once compensated, a lighting change; an object still is motion under a
// changing light; what no gain explains is a lighting change.
TEST(LightingGate, DecisionTickByTick) {
    const CShot still{1.0};
    const CShot object{1.0, true};
    struct {
        const char* what;
        std::vector<CShot> shots;
        const char* gated;
        const char* plain;
        const char* mask = "";
    } const cases[] = {
        {"still", {still, still, still}, "..", ".."},
        {"step up 20 %", Lights({1.0, 1.0, 1.2, 1.2}), "...", ".M."},
        {"step up 40 %", Lights({1.0, 1.0, 1.4, 1.4}), "...", ".M."},
        {"step down 40 %", Lights({1.0, 1.0, 0.6, 0.6}), "...", ".M."},
        {"step up 60 %, saturating", Lights({1.0, 1.6, 1.6}), "..", "M."},
        {"step down 60 %", Lights({1.0, 0.4, 0.4}), "..", "M."},
        {"slow ramp", Lights({1.0, 1.04, 1.08, 1.12, 1.16, 1.2}), ".....", "....."},
        {"object", {still, object, object, still}, "M.M", "M.M"},
        {"object while the light steps", {still, {1.3, true}, {1.3, true}}, "M.", "M."},
        {"object masked while the light steps", {still, {1.3, true}}, ".", "M", "0,24,32,40"},
        {"switch to grey", {still, {1.0, false, true}, {1.0, false, true}}, "L.", "M."},
        {"a lamp beside half the frame", {still, {1.0, false, false, true}}, "M", "M"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decide(c.shots, true, c.mask), c.gated) << c.what << ", with the gate";
        EXPECT_EQ(Decide(c.shots, false, c.mask), c.plain) << c.what << ", without";
    }
}

TEST(LightingGate, GainIsTheMedianRatioOfUsablePixels) {
    const std::vector<uint8_t> scene = Scene();
    std::mt19937 noise(1);
    const CTestFrame ref = Shoot(scene, {1.0}, noise);
    struct {
        const char* what;
        CShot shot;
        double gain;
    } const cases[] = {
        {"same light", {1.0}, 1.0},
        {"brighter", {1.5}, 1.5},
        {"darker", {0.5}, 0.5},
        {"an object does not move it", {1.25, true}, 1.25},
    };
    for (const auto& c : cases) {
        const CTestFrame cur = Shoot(scene, c.shot, noise);
        EXPECT_NEAR(
            EstimateGain(24, cur.bits.data(), ref.bits.data(), cur.info.biSizeImage, nullptr),
            c.gain, 0.02)
            << c.what;
    }
    // Only counted pixels vote: the lit half alone when the other half is left out.
    const CTestFrame halfLit = Shoot(scene, {1.0, false, false, true}, noise);
    std::vector<uint8_t> leftHalf(ChangedMapBytes(Width * Height), 0);
    for (int32_t p = 0; p < Width * Height; ++p) {
        leftHalf[size_t(p) / 8] |= uint8_t(p % Width < Width / 2 ? 1u << (p % 8) : 0u);
    }
    EXPECT_NEAR(EstimateGain(24, halfLit.bits.data(), ref.bits.data(), halfLit.info.biSizeImage,
                             leftHalf.data()),
                2.0, 0.04);
    // A dark frame has nothing to measure by.
    const std::vector<uint8_t> dark(ref.bits.size(), 3);
    EXPECT_EQ(EstimateGain(24, ref.bits.data(), dark.data(), uint32_t(dark.size()), nullptr), 1.0);
}

TEST(LightingGate, ScalesEachComponentWithinItsRange) {
    const std::vector<uint8_t> in24 = {0, 100, 200, 255, 7};
    std::vector<uint8_t> out24(in24.size());
    ScalePixels(24, in24.data(), out24.data(), uint32_t(in24.size()), 1.5);
    // The byte past the last whole pixel is copied as it is.
    EXPECT_EQ(out24, (std::vector<uint8_t>{0, 150, 255, 255, 7}));
    // 16-bit pixels: 5-bit components, the top bit kept.
    const uint16_t word = uint16_t(0x8000 | 20 << 10 | 10 << 5 | 1);
    const std::vector<uint8_t> in16 = {uint8_t(word), uint8_t(word >> 8)};
    std::vector<uint8_t> out16(2);
    ScalePixels(16, in16.data(), out16.data(), 2, 2.0);
    EXPECT_EQ(out16[0] | out16[1] << 8, 0x8000 | 31 << 10 | 20 << 5 | 2);
}

#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace {

class CycleTest : public ::testing::Test, public CEngineTest {};

bool AllBytes(const std::vector<uint8_t>& buffer, size_t begin, size_t end, uint8_t value) {
    return std::all_of(buffer.begin() + long(begin), buffer.begin() + long(end),
                       [value](uint8_t b) { return b == value; });
}

TEST_F(CycleTest, UnusableSourceDoesNothing) {
    CTestFrame frame(4, 2, 24);
    frame.Fill(200);
    struct Case {
        int32_t nSource;
        int nCount;
        bool bFrame;
    };
    const Case cases[] = {
        {NoVideoSource, 1, true}, {-1, 1, true}, {1, 1, true}, {0, 0, true}, {0, 1, false},
    };
    m_settings.m_bSchedule = 1;
    m_settings.m_schedule = {{0, INT32_MAX}};
    for (const Case& c : cases) {
        m_settings.m_nVideoSource = c.nSource;
        m_source.m_nCount = c.nCount;
        m_source.m_pFrame = c.bFrame ? &frame : nullptr;
        EXPECT_FALSE(Tick()) << c.nSource << " of " << c.nCount;
        EXPECT_EQ(m_engine.FrameInfo(), nullptr);
    }
    EXPECT_TRUE(m_calls.empty());
    EXPECT_TRUE(AllBytes(Work(), 0, Work().size(), 0));
    // Nothing reached the reference or the numbering: a black frame is still, and the
    // timetable's capture is the first event.
    CTestFrame black(4, 2, 24);
    m_settings.m_nVideoSource = 0;
    m_source.m_nCount = 1;
    ASSERT_TRUE(Tick(black));
    EXPECT_EQ(m_calls, std::vector<CEventCall>{StoreCall(ECause::Capture, 1)});

    // A camera without video sources.
    CEngineTest unwired(nullptr);
    unwired.m_source.m_pFrame = &frame;
    EXPECT_FALSE(unwired.Tick());
    EXPECT_EQ(unwired.m_engine.FrameInfo(), nullptr);
    EXPECT_TRUE(unwired.m_calls.empty());
}

TEST_F(CycleTest, ASourceRowThatIsMissingIsReportedOnceAndWhenItIsBack) {
    CTestFrame frame(4, 2, 24);
    m_source.m_pFrame = &frame;
    m_settings.m_nVideoSource = 7;
    m_source.m_nCount = 2;
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_FALSE(Tick());
    }
    m_source.m_nCount = 8;
    EXPECT_TRUE(Tick());
    EXPECT_EQ(m_log.Lines(),
              (std::vector<std::string>{
                  "ombrelix: camera: camera's video source is not available: source 7: the "
                  "machine has 2 video sources",
                  "ombrelix: camera: camera's video source works again: "
                  "source 7"}));
}

TEST_F(CycleTest, TakesTheFrameOfItsOwnSource) {
    CTestFrame frame(4, 2, 24);
    frame.Fill(7);
    m_source.m_nCount = 3;
    m_settings.m_nVideoSource = 2;
    ASSERT_TRUE(Tick(frame));
    EXPECT_EQ(m_source.m_nLastSource, 2);
    ASSERT_NE(m_engine.FrameInfo(), nullptr);
    EXPECT_EQ(std::memcmp(m_engine.FrameInfo(), &frame.info, sizeof frame.info), 0);
    EXPECT_TRUE(AllBytes(Work(), 0, frame.bits.size(), 7));
    // The frame became the reference: the same frame again is still.
    ASSERT_EQ(StoreCount(), 1u);
    ASSERT_TRUE(Tick(frame));
    EXPECT_EQ(StoreCount(), 1u);
}

TEST_F(CycleTest, FirstTickAgainstTheZeroReferenceFires) {
    CTestFrame frame(4, 2, 24);
    frame.Fill(30);
    frame.SetPixel24(5, 90, 60, 40);
    m_settings.m_nMarginLevel = 10; // threshold 25
    m_settings.m_nDetectionLevel = 50;
    m_settings.m_bStoreLog = 1;
    ASSERT_TRUE(Tick(frame));
    // Pixel 5 of a 4-wide frame is (1, 1); its blue rose most, from a reference of 0.
    const std::vector<CEventCall> expected = {StoreCall(ECause::Motion, 1),
                                              LogCall(ECause::Motion, 1, 1, 1, 0, 0, 0)};
    EXPECT_EQ(m_calls, expected);
    EXPECT_TRUE(m_engine.LastTickMotion());

    // The same scene again: nothing moved.
    ASSERT_TRUE(Tick(frame));
    EXPECT_EQ(m_calls.size(), 2u);
    EXPECT_FALSE(m_engine.LastTickMotion());
}

TEST_F(CycleTest, IdenticalFramesChangeNothingInColourAndGrey) {
    for (int32_t blackWhite : {0, 1}) {
        CEngineTest camera;
        camera.m_settings.m_bBlackWhite = blackWhite;
        CTestFrame frame(8, 4, 24);
        for (size_t i = 0; i < frame.bits.size(); ++i) {
            frame.bits[i] = uint8_t(i * 37 + 11);
        }
        ASSERT_TRUE(camera.Tick(frame));
        ASSERT_EQ(camera.StoreCount(), 1u);
        ASSERT_TRUE(camera.Tick(frame));
        ASSERT_TRUE(camera.Tick(frame));
        EXPECT_EQ(camera.StoreCount(), 1u) << "black and white " << blackWhite;
    }
}

TEST_F(CycleTest, GreyAtDoubleIntensityWrapsAndComparesTheWrappedValue) {
    m_settings.m_bBlackWhite = 1;
    m_settings.m_nIntensityPercent = 200;
    CTestFrame frame(2, 1, 24);
    frame.SetPixel24(0, 36, 36, 36); // 72 at 200 %
    frame.SetPixel24(1, 10, 10, 11); // average 10, 20 at 200 %
    ASSERT_TRUE(Tick(frame));
    const std::vector<uint8_t> first(Work().begin(), Work().begin() + 6);
    EXPECT_EQ(first, (std::vector<uint8_t>{72, 72, 72, 20, 20, 20}));
    ASSERT_EQ(StoreCount(), 1u);

    // Average 200 is 400 at 200 %, shown and compared as 144, against the reference's 72.
    // Compared unwrapped, 400 against 72 would exceed even the top threshold.
    frame.SetPixel24(0, 190, 200, 210);
    frame.SetPixel24(1, 20, 20, 20);
    m_settings.m_nMarginLevel = 100; // only a difference above 255 would count
    ASSERT_TRUE(Tick(frame));
    const std::vector<uint8_t> second(Work().begin(), Work().begin() + 6);
    EXPECT_EQ(second, (std::vector<uint8_t>{144, 144, 144, 40, 40, 40}));
    EXPECT_EQ(StoreCount(), 1u);
}

TEST_F(CycleTest, SixteenBitPixelsFilterAndWriteBackFiveBits) {
    struct Case {
        int32_t nBlackWhite;
        int32_t nIntensity;
        int32_t nPercent;
        uint16_t wIn;
        uint16_t wOut;
    };
    const auto grey = [](uint16_t u) { return uint16_t(u | u << 5 | u << 10); };
    const Case cases[] = {
        // Grey halves the component sum: (20 + 20 + 20) / 2 = 30.
        {1, 100, 100, grey(20), grey(30)},
        // (31 + 31 + 31) / 2 = 46, shown as its low 5 bits, 14; bit 15 is ignored on reading.
        {1, 100, 100, uint16_t(0x8000 | grey(31)), grey(14)},
        {1, 200, 100, grey(12), grey(36 & 31)},
        // Colour at 200 %: blue 3 -> 6, green 20 -> 40 -> 8, red 31 -> 62 -> 30.
        {0, 100, 200, uint16_t(31 << 10 | 20 << 5 | 3), uint16_t(30 << 10 | 8 << 5 | 6)},
        {0, 50, 100, uint16_t(0x8000 | 31 << 10 | 20 << 5 | 3), uint16_t(15 << 10 | 10 << 5 | 1)},
    };
    for (const Case& c : cases) {
        CEngineTest camera;
        camera.m_settings.m_bBlackWhite = c.nBlackWhite;
        camera.m_settings.m_nIntensityPercent = c.nIntensity;
        camera.m_settings.m_nRedPercent = c.nPercent;
        camera.m_settings.m_nGreenPercent = c.nPercent;
        camera.m_settings.m_nBluePercent = c.nPercent;
        CTestFrame frame(3, 1, 16);
        for (int i = 0; i < 3; ++i) {
            frame.SetWord(i, c.wIn);
        }
        ASSERT_TRUE(camera.Tick(frame));
        const auto& work = camera.Work();
        EXPECT_EQ(uint16_t(work[4] | work[5] << 8), c.wOut) << std::hex << c.wIn;
    }
}

TEST_F(CycleTest, MotionAndCaptureInOneTickAreNumberedMotionFirst) {
    m_settings.m_bStoreLog = 1;
    m_settings.m_bBlackWhite = 1;
    m_settings.m_bSchedule = 1;
    m_settings.m_schedule = {{0, INT32_MAX}};
    CTestFrame frame(4, 4, 24);
    frame.Fill(99);
    ASSERT_TRUE(Tick(frame));
    // Grey motion reports (0, 0) and colour (0, 0, 0); a capture reports five zeros.
    const std::vector<CEventCall> expected = {
        StoreCall(ECause::Motion, 1), LogCall(ECause::Motion, 1, 0, 0, 0, 0, 0),
        StoreCall(ECause::Capture, 2), LogCall(ECause::Capture, 2, 0, 0, 0, 0, 0)};
    EXPECT_EQ(m_calls, expected);
}

TEST_F(CycleTest, ReferenceOfAnotherFormatIsComparedByteByByte) {
    CTestFrame wide(4, 2, 24);
    wide.Fill(0x21);
    ASSERT_TRUE(Tick(wide));
    ASSERT_EQ(StoreCount(), 1u);

    // The same bytes read as 16-bit words: nothing changed.
    CTestFrame narrow(4, 2, 16);
    narrow.Fill(0x21);
    ASSERT_TRUE(Tick(narrow));
    EXPECT_EQ(StoreCount(), 1u);

    // The old 24-bit reference beyond the new frame is left alone: the wide frame is
    // still after the narrow one.
    ASSERT_TRUE(Tick(wide));
    EXPECT_EQ(StoreCount(), 1u);

    CTestFrame other(4, 2, 16);
    other.Fill(0x21);
    other.SetWord(3, 0x2122);
    ASSERT_TRUE(Tick(other));
    EXPECT_EQ(StoreCount(), 2u);
}

TEST_F(CycleTest, DetectionLevelBounds) {
    struct Case {
        int32_t nLevel;
        int nChangedPixels; // of 100
        bool bMotion;
    };
    const Case cases[] = {
        {0, 0, false},    {0, 1, true},      {10, 10, false}, {10, 11, true},
        {100, 99, false}, {100, 100, false}, {-5, 1, true},   {1000, 100, false},
    };
    for (const Case& c : cases) {
        CEngineTest camera;
        camera.m_settings.m_nDetectionLevel = c.nLevel;
        CTestFrame frame(10, 10, 24);
        for (int i = 0; i < c.nChangedPixels; ++i) {
            frame.SetPixel24(i, 1, 0, 0);
        }
        ASSERT_TRUE(camera.Tick(frame));
        EXPECT_EQ(camera.StoreCount(), c.bMotion ? 1u : 0u)
            << "level " << c.nLevel << ", changed " << c.nChangedPixels;
    }
}

TEST_F(CycleTest, MarginThresholdIsStrict) {
    struct Case {
        int32_t nBlackWhite;
        int32_t nMargin;
        int32_t nPercent;
        uint8_t value;
        bool bChanged;
    };
    const Case cases[] = {
        {0, 10, 100, 25, false},   {0, 10, 100, 26, true},    {1, 10, 100, 25, false},
        {1, 10, 100, 26, true},    {0, 50, 100, 127, false},  {0, 50, 100, 128, true},
        {0, 0, 100, 0, false},     {0, 0, 100, 1, true},      {1, 100, 100, 255, false},
        {1, 100, 200, 255, false}, {0, 100, 100, 255, false}, {0, 100, 200, 63, false},
        {0, 100, 200, 64, true},   {0, 100, 150, 255, true},
    };
    for (const Case& c : cases) {
        CEngineTest camera;
        camera.m_settings.m_bBlackWhite = c.nBlackWhite;
        camera.m_settings.m_nMarginLevel = c.nMargin;
        camera.m_settings.m_nBluePercent = c.nPercent;
        camera.m_settings.m_nIntensityPercent = c.nPercent;
        CTestFrame frame(1, 1, 24);
        frame.SetPixel24(0, c.value, c.value, c.value);
        ASSERT_TRUE(camera.Tick(frame));
        EXPECT_EQ(camera.StoreCount(), c.bChanged ? 1u : 0u)
            << "grey " << c.nBlackWhite << " margin " << c.nMargin << " percent " << c.nPercent
            << " value " << int(c.value);
    }
}

TEST_F(CycleTest, StrongestChangeRules) {
    struct Pixel {
        int index;
        uint8_t blue, green, red;
    };
    struct Case {
        const char* szName;
        std::vector<Pixel> reference;
        std::vector<Pixel> current;
        CEventCall log;
    };
    // An 8 x 2 frame, everything 50 unless listed; the second event of the camera.
    const Case cases[] = {
        {"first of two equal changes wins",
         {{3, 10, 20, 30}, {12, 11, 21, 31}},
         {{3, 10, 20, 130}, {12, 11, 21, 131}},
         LogCall(ECause::Motion, 2, 3, 0, 30, 0, 0)},
        {"equal components: blue only",
         {{9, 10, 20, 30}},
         {{9, 70, 80, 90}},
         LogCall(ECause::Motion, 2, 1, 1, 0, 0, 10)},
        {"components from different pixels",
         {{1, 10, 20, 30}, {6, 40, 45, 48}},
         {{1, 60, 20, 30}, {6, 40, 45, 148}},
         LogCall(ECause::Motion, 2, 6, 0, 48, 0, 10)},
        {"green over blue on one pixel",
         {{4, 10, 20, 30}},
         {{4, 40, 120, 30}},
         LogCall(ECause::Motion, 2, 4, 0, 0, 20, 10)},
        {"a smaller later change does not win",
         {{2, 10, 20, 30}, {15, 10, 20, 30}},
         {{2, 110, 20, 30}, {15, 109, 20, 30}},
         LogCall(ECause::Motion, 2, 2, 0, 0, 0, 10)},
    };
    for (const Case& c : cases) {
        CEngineTest camera;
        CTestFrame frame(8, 2, 24);
        frame.Fill(50);
        for (const Pixel& p : c.reference) {
            frame.SetPixel24(p.index, p.blue, p.green, p.red);
        }
        ASSERT_TRUE(camera.Tick(frame));
        camera.m_calls.clear();
        camera.m_settings.m_bStoreLog = 1;
        for (const Pixel& p : c.current) {
            frame.SetPixel24(p.index, p.blue, p.green, p.red);
        }
        ASSERT_TRUE(camera.Tick(frame));
        ASSERT_EQ(camera.m_calls.size(), 2u) << c.szName;
        EXPECT_EQ(camera.m_calls[1], c.log) << c.szName;
    }
}

// The motion event's actions wait until the motion has lasted longer than the detection
// time; from then on every motion tick of the stretch fires. 'M': a frame unlike the one
// before, 'S': the same frame again; '1' in the result: that tick fired.
TEST_F(CycleTest, DetectionTimeHoldsTheActionsBack) {
    struct {
        double dTime;
        const char* script;
        const char* fired;
    } const cases[] = {
        {0.0, "MMMSM", "11101"}, // every motion tick, as without the setting
        {0.4, "MSMMM", "00011"}, // a single-tick flash never fires
        {0.5, "MSMMS", "00010"}, // the default: two ticks of motion
        {1.2, "MMMMMSM", "0001100"},
    };
    for (const auto& c : cases) {
        CEngineTest camera;
        camera.m_settings.m_dDetectionTime = c.dTime;
        CTestFrame frames[2] = {CTestFrame(4, 4, 24), CTestFrame(4, 4, 24)};
        frames[1].Fill(200);
        ASSERT_TRUE(camera.Tick(frames[0])); // black, like the zero reference: still
        int shown = 0;
        std::string fired;
        for (const char* step = c.script; *step != '\0'; ++step) {
            shown = *step == 'M' ? 1 - shown : shown;
            const size_t before = camera.StoreCount();
            ASSERT_TRUE(camera.Tick(frames[shown]));
            fired += camera.StoreCount() > before ? '1' : '0';
        }
        EXPECT_EQ(fired, c.fired) << c.dTime << " s, " << c.script;
    }

    // Motion detection off counts as no motion and ends the run of motion ticks; the pass
    // still runs and takes the frame as the reference.
    CTestFrame dark(4, 4, 24);
    CTestFrame light(4, 4, 24);
    light.Fill(200);
    m_settings.m_dDetectionTime = 0.5;
    ASSERT_TRUE(Tick(light)); // the first tick of motion
    m_settings.m_bMotionDetection = 2;
    ASSERT_TRUE(Tick(dark));
    EXPECT_FALSE(m_engine.LastTickMotion());
    EXPECT_EQ(m_engine.LastPass().ChangedPercent(), 100.0);
    m_settings.m_bMotionDetection = 1;
    ASSERT_TRUE(Tick(light)); // against the dark reference: a first tick of motion again
    EXPECT_EQ(StoreCount(), 0u);
    ASSERT_TRUE(Tick(dark));
    EXPECT_EQ(StoreCount(), 1u);
}

TEST_F(CycleTest, MotionTicksAgainstDetectionTime) {
    struct Case {
        double dTime;
        int32_t nTicksBefore;
        int32_t nDue;
    };
    const Case cases[] = {
        {0.0, 0, 1},   {0.4, 0, 0},  {0.4, 1, 1},     {0.41, 1, 1},        {9.99, 23, 0},
        {9.99, 24, 1}, {-1.0, 0, 1}, {1e300, 100, 0}, {0.0, INT32_MAX, 1},
    };
    for (const Case& c : cases) {
        CMotionStretch stretch(ViewTickMs, c.nTicksBefore);
        EXPECT_EQ(stretch.Count(c.dTime), c.nDue == 1) << c.dTime << " after " << c.nTicksBefore;
        EXPECT_GE(stretch.Ticks(), c.nTicksBefore);
    }
}

TEST_F(CycleTest, ZeroImageSizeShowsTheUnchangedWorkBuffer) {
    CTestFrame frame(4, 2, 24);
    frame.Fill(90);
    ASSERT_TRUE(Tick(frame));
    ASSERT_EQ(StoreCount(), 1u);
    CTestFrame empty(4, 2, 24);
    empty.info.biSizeImage = 0; // its zero pixels must not reach the work buffer
    m_settings.m_bSchedule = 1;
    m_settings.m_schedule = {{0, INT32_MAX}};
    ASSERT_TRUE(Tick(empty));
    EXPECT_TRUE(AllBytes(Work(), 0, frame.bits.size(), 90));
    // No motion, but the timetable still runs.
    const std::vector<CEventCall> expected = {StoreCall(ECause::Motion, 1),
                                              StoreCall(ECause::Capture, 2)};
    EXPECT_EQ(m_calls, expected);
}

TEST_F(CycleTest, FramesThatDoNotFitAreSkipped) {
    struct Case {
        const char* szName;
        int32_t nWidth, nHeight;
        uint16_t nBits;
        uint32_t nSizeImage;
        uint32_t nHeld; // pixel bytes the frame holds
    };
    const Case cases[] = {
        {"image size beyond the pixels held", 640, 480, 24, 640 * 480 * 3 + 1, 640 * 480 * 3},
        {"picture larger than the pixels held", 800, 600, 24, 1000, 1000},
        {"tall negative height", 640, -481, 24, 640 * 480 * 3, 640 * 480 * 3},
        {"32-bit", 32, 32, 32, 32 * 32 * 4, 32 * 32 * 4},
        {"8-bit", 32, 32, 8, 32 * 32, 32 * 32},
        {"4-bit", 32, 32, 4, 32 * 16, 32 * 16},
    };
    for (const Case& c : cases) {
        CEngineTest camera;
        camera.m_settings.m_bSchedule = 1;
        camera.m_settings.m_schedule = {{0, INT32_MAX}};
        CTestFrame frame(1, 1, 24);
        frame.info.biWidth = c.nWidth;
        frame.info.biHeight = c.nHeight;
        frame.info.biBitCount = c.nBits;
        frame.info.biSizeImage = c.nSizeImage;
        frame.bits.assign(c.nHeld, 0x55);
        EXPECT_FALSE(camera.Tick(frame)) << c.szName;
        EXPECT_TRUE(camera.m_calls.empty()) << c.szName;
        EXPECT_TRUE(camera.Work().empty()) << c.szName;
    }
}

// The buffers follow the frames: a full-HD frame is processed whole, and a smaller frame
// after it compares with what the larger one left in the reference.
TEST_F(CycleTest, BuffersGrowToTheFrameAndKeepTheReference) {
    m_settings.m_nBluePercent = 50;
    CTestFrame full(1920, 1080, 24);
    full.Fill(100);
    ASSERT_TRUE(Tick(full));
    ASSERT_GE(Work().size(), full.bits.size());
    EXPECT_EQ(Work()[full.bits.size() - 3], 50); // the last pixel's blue
    CTestFrame small(4, 2, 24);
    small.Fill(100);
    ASSERT_TRUE(Tick(small));
    EXPECT_EQ(Work().size(), full.bits.size());
    // The reference still holds the large frame's pixels beyond the small one: the large
    // frame again is still.
    ASSERT_EQ(StoreCount(), 1u);
    ASSERT_TRUE(Tick(full));
    EXPECT_EQ(StoreCount(), 1u);
}

TEST_F(CycleTest, OddFramesStayInsideTheBuffers) {
    m_settings.m_bStoreLog = 1;
    m_settings.m_nBluePercent = 50;
    // A frame with an image size beyond width x height x 3.
    constexpr uint32_t bigSize = 640 * 480 * 3 + 256;
    CTestFrame big(640, 480, 24);
    big.info.biSizeImage = bigSize;
    big.bits.assign(bigSize, 0);
    const uint32_t lastBlue = bigSize - 4; // the last whole pixel
    big.bits[lastBlue] = 100;
    ASSERT_TRUE(Tick(big));
    EXPECT_EQ(Work()[lastBlue], 50);
    // The last pixel lies past the picture: row 480 of the 640-wide frame.
    const uint32_t pixel = lastBlue / 3;
    ASSERT_EQ(m_calls.size(), 2u);
    EXPECT_EQ(m_calls[1], LogCall(ECause::Motion, 1, int(pixel % 640), int(pixel / 640), 0, 0, 0));

    // An image size that is not whole pixels: the partial pixel is copied, not filtered.
    CTestFrame odd(3, 1, 24);
    odd.info.biSizeImage = 11;
    odd.bits.assign(11, 200);
    ASSERT_TRUE(Tick(odd));
    EXPECT_EQ(Work()[8], 200);
    EXPECT_EQ(Work()[9], 200);
    EXPECT_EQ(Work()[6], 100);
    // The partial pixel's bytes reached the reference as they came: read as the fifth
    // 16-bit pixel of a frame of the same bytes, nothing changed.
    CTestFrame words(5, 1, 16);
    words.Fill(200);
    const size_t events = m_calls.size();
    ASSERT_TRUE(Tick(words));
    EXPECT_EQ(m_calls.size(), events);

    // No width: the position is (0, 0).
    CTestFrame flat(4, 1, 24);
    flat.info.biWidth = 0;
    flat.Fill(1);
    m_calls.clear();
    ASSERT_TRUE(Tick(flat));
    ASSERT_EQ(m_calls.size(), 2u);
    EXPECT_EQ(m_calls[1].x, 0);
    EXPECT_EQ(m_calls[1].y, 0);
}

TEST_F(CycleTest, OutOfRangeSettingsAreLimited) {
    // Only a hand-edited camera file holds such values; they act as the nearest valid one.
    m_settings.m_nIntensityPercent = INT32_MAX;
    m_settings.m_nRedPercent = 100000;
    m_settings.m_nGreenPercent = -50;
    m_settings.m_nBluePercent = 250;
    CTestFrame frame(1, 1, 24);
    frame.SetPixel24(0, 10, 10, 10);
    ASSERT_TRUE(Tick(frame));
    EXPECT_EQ(Work()[0], 40);
    EXPECT_EQ(Work()[1], 0);
    EXPECT_EQ(Work()[2], 40);
}

} // namespace

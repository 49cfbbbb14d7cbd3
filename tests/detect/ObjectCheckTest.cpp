#include "detect/ObjectCheck.h"
#include "detect/ObjectChecker.h"
#include "platform/Diagnostics.h"
#include "platform/SystemClock.h"
#include "tests/DiagnosticLog.h"
#include "tests/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// A frame of the test: its format block and pixels, bottom-up unless asked otherwise.
struct CFrame {
    BITMAPINFOHEADER info = {};
    std::vector<uint8_t> bits;
};

CFrame FrameOf(const cv::Mat& picture, bool bBottomUp = true) {
    CFrame frame;
    frame.info.biSize = sizeof(BITMAPINFOHEADER);
    frame.info.biWidth = picture.cols;
    frame.info.biHeight = bBottomUp ? picture.rows : -picture.rows;
    frame.info.biPlanes = 1;
    frame.info.biBitCount = 24;
    frame.info.biSizeImage = uint32_t(picture.cols * picture.rows * 3);
    frame.bits.resize(frame.info.biSizeImage);
    for (int y = 0; y < picture.rows; ++y) {
        const int stored = bBottomUp ? picture.rows - 1 - y : y;
        std::memcpy(&frame.bits[size_t(stored) * size_t(picture.cols) * 3], picture.ptr(y),
                    size_t(picture.cols) * 3);
    }
    return frame;
}

CFrame Fixture(const std::string& name) {
    const cv::Mat picture =
        cv::imread(std::string(OMBRELIX_SOURCE_DIR) + "/tests/detect/fixtures/" + name);
    EXPECT_FALSE(picture.empty()) << name;
    return FrameOf(picture);
}

// Runs one check and waits for its answer.
std::vector<CObjectResult> CheckOnce(CObjectChecker& checker, const CFrame& frame,
                                     const CObjectBox& box, int64_t nowMs = 0) {
    EXPECT_NE(checker.Submit(frame.info, frame.bits.data(), frame.info.biSizeImage, box, nowMs),
              0u);
    checker.WaitIdle();
    return checker.TakeResults();
}

// Whether the middle of box a lies in box b.
bool CentredIn(const CObjectBox& a, const CObjectBox& b) {
    const int32_t x = a.nX + a.nWidth / 2;
    const int32_t y = a.nY + a.nHeight / 2;
    return x >= b.nX && x < b.nX + b.nWidth && y >= b.nY && y < b.nY + b.nHeight;
}

class CTracked {
public:
    CTracked() : failures(log, "front") {}
    CSystemClock clock;
    CDiagnosticLog log;
    CFailureTracker failures;
};

// A model made by make_model.py with Debian's python3-onnx.
std::string MakeModel(const CTempDir& dir, const std::string& format) {
    const std::string path = dir.File(format + ".onnx");
    const std::string command = "/usr/bin/python3 " + std::string(OMBRELIX_SOURCE_DIR) +
                                "/tests/detect/make_model.py " + format + " " + path;
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return path;
}

} // namespace

TEST(ObjectCrop, RegionAndScale) {
    struct {
        const char* what;
        CObjectBox box;
        CObjectBox region;
        double scale;
    } const cases[] = {
        {"a small box grows to 128 about its middle",
         {300, 200, 40, 80},
         {256, 176, 128, 128},
         2.0},
        {"a margin of a quarter each way", {100, 100, 200, 160}, {50, 60, 300, 240}, 320.0 / 300},
        {"at an edge it grows inwards", {0, 0, 20, 20}, {0, 0, 128, 128}, 2.0},
        {"at the far corner too", {620, 460, 20, 20}, {512, 352, 128, 128}, 2.0},
        {"never past the frame", {0, 0, 640, 480}, {0, 0, 640, 480}, 0.5},
        {"a long strip keeps the window's height", {0, 200, 640, 10}, {0, 141, 640, 128}, 1.0},
        {"no box, no region", {10, 10, 0, 5}, {}, 1.0},
    };
    for (const auto& c : cases) {
        const CObjectBox region = CropRegion(c.box, 640, 480);
        EXPECT_EQ(region, c.region) << c.what;
        if (!region.Empty()) {
            EXPECT_DOUBLE_EQ(CropScale(region.nWidth, region.nHeight), c.scale) << c.what;
        }
    }
    // A frame smaller than the least crop is read whole.
    EXPECT_EQ(CropRegion({10, 10, 5, 5}, 100, 60), (CObjectBox{0, 0, 100, 60}));
}

// The crop is the picture as shown, whatever the frame's row order and depth.
TEST(ObjectCrop, CutsThePictureAsShown) {
    // A 200 x 160 picture, its top half red and its bottom half blue.
    cv::Mat picture(160, 200, CV_8UC3, cv::Scalar(255, 0, 0));
    picture.rowRange(0, 80).setTo(cv::Scalar(0, 0, 255));
    for (const bool bBottomUp : {true, false}) {
        const CFrame frame = FrameOf(picture, bBottomUp);
        CObjectImage crop;
        ASSERT_TRUE(
            CutCrop(frame.info, frame.bits.data(), frame.info.biSizeImage, {0, 0, 200, 160}, crop));
        ASSERT_EQ(crop.nWidth, 320);
        ASSERT_EQ(crop.nHeight, 256);
        EXPECT_EQ(crop.aBgr[2], 255) << "top left red, bottom-up " << bBottomUp;
        EXPECT_EQ(crop.aBgr[crop.aBgr.size() - 3], 255) << "bottom right blue";
    }
    // 16-bit pixels: 5-bit components widened to 8 bits.
    CFrame words;
    words.info = FrameOf(picture).info;
    words.info.biBitCount = 16;
    words.info.biSizeImage = 200 * 160 * 2;
    words.bits.assign(words.info.biSizeImage, 0);
    for (size_t p = 0; p < 200 * 160; ++p) {
        const uint16_t green = 31 << 5;
        words.bits[2 * p] = uint8_t(green);
        words.bits[2 * p + 1] = uint8_t(green >> 8);
    }
    CObjectImage crop;
    ASSERT_TRUE(
        CutCrop(words.info, words.bits.data(), words.info.biSizeImage, {50, 50, 10, 10}, crop));
    EXPECT_EQ(crop.region, (CObjectBox{0, 0, 128, 128}));
    EXPECT_EQ(crop.aBgr[0], 0);
    EXPECT_EQ(crop.aBgr[1], 255);
    // A frame shorter than its format says is read as far as it goes; nothing past it.
    CObjectImage cut;
    EXPECT_FALSE(CutCrop(words.info, words.bits.data(), 0, {0, 0, 10, 10}, cut));
    EXPECT_TRUE(CutCrop(words.info, words.bits.data(), 200 * 20 * 2, {0, 0, 10, 10}, cut));
}

TEST(ObjectCrop, CocoClassesInTheirUsualOrder) {
    ASSERT_EQ(CocoClasses().size(), 80u);
    EXPECT_EQ(CocoClassIndex("person"), 0);
    EXPECT_EQ(CocoClassIndex("car"), 2);
    EXPECT_EQ(CocoClassIndex("dog"), 16);
    EXPECT_EQ(CocoClassIndex("toothbrush"), 79);
    EXPECT_EQ(CocoClassIndex("unicorn"), -1);
}

// The person detector on crops cut from real footage: pedestrians on a footpath, and a coin
// pushed by a pen, which holds no person.
TEST(PersonCheck, RealFootage) {
    struct {
        const char* fixture;
        CObjectBox box; // the changed pixels, in the fixture
        bool bPerson;
    } const cases[] = {
        {"vtest-200-walker.png", {66, 50, 28, 76}, true},
        {"vtest-200-near.png", {55, 50, 37, 103}, true},
        {"vtest-500-group.png", {35, 38, 90, 152}, true},
        {"motion-coin.png", {50, 40, 70, 50}, false},
        {"motion-pen.png", {22, 6, 278, 130}, false},
    };
    CTracked tracked;
    CObjectChecker checker(tracked.clock, tracked.failures);
    checker.Configure({{"person"}, ""});
    ASSERT_TRUE(checker.Enabled());
    int64_t now = 0;
    for (const auto& c : cases) {
        const std::vector<CObjectResult> results =
            CheckOnce(checker, Fixture(c.fixture), c.box, now);
        now += 1000;
        ASSERT_EQ(results.size(), 1u) << c.fixture;
        ASSERT_EQ(!results[0].aFound.empty(), c.bPerson) << c.fixture;
        if (c.bPerson) {
            const CObjectDetection& best = results[0].aFound[0];
            EXPECT_EQ(best.strLabel, "person");
            // A score as a model's: at least the margin's that confirms, at most 1.
            EXPECT_GE(best.fScore, HogScore(HogMinMargin));
            EXPECT_LE(best.fScore, 1.0f);
            // The box found lies on the change, in the frame's coordinates.
            EXPECT_TRUE(CentredIn(best.box, c.box)) << c.fixture;
        }
    }
    EXPECT_EQ(tracked.log.Lines(), std::vector<std::string>{});
}

// The model path on a tiny model made at test time, for each output layout: the best person
// only (the car scores too low, the dog is not asked for, the second person box of the YOLO
// layouts is the same person), its score and its box in the frame.
TEST(ModelCheck, EachOutputFormat) {
    CTempDir dir;
    struct {
        const char* format;
        float score;
        CObjectBox box;
    } const cases[] = {
        {"yolov5", 0.72f, {96, 80, 64, 96}},
        {"yolov8", 0.72f, {96, 80, 64, 96}},
        {"ssd", 0.83f, {64, 32, 64, 160}},
    };
    // A 256 x 256 frame read whole: the picture is 320 x 320, the model's input 32 x 32.
    const CFrame frame = FrameOf(cv::Mat(256, 256, CV_8UC3, cv::Scalar(90, 120, 150)));
    for (const auto& c : cases) {
        CTracked tracked;
        CObjectChecker checker(tracked.clock, tracked.failures);
        checker.Configure({{"person", "car"}, MakeModel(dir, c.format), c.format});
        const std::vector<CObjectResult> results = CheckOnce(checker, frame, {0, 0, 256, 256});
        ASSERT_EQ(results.size(), 1u) << c.format << tracked.log.Joined();
        ASSERT_EQ(results[0].aFound.size(), 1u) << c.format;
        const CObjectDetection& found = results[0].aFound[0];
        EXPECT_EQ(found.strLabel, "person") << c.format;
        EXPECT_NEAR(found.fScore, c.score, 1e-3) << c.format;
        EXPECT_EQ(found.box, c.box) << c.format;
        EXPECT_EQ(tracked.log.Lines(), std::vector<std::string>{}) << c.format;
    }
}

// A configuration that cannot check is reported once, the check is off and the camera goes
// on; a good configuration afterwards ends the failure.
TEST(ModelCheck, FailuresReportedOnceAndTheCheckOff) {
    CTempDir dir;
    const std::string broken = MakeModel(dir, "broken");
    const std::string yolo = MakeModel(dir, "yolov5");
    struct {
        const char* what;
        CObjectCheckConfig config;
        const char* line;
    } const cases[] = {
        {"a missing model",
         {{"person"}, dir.File("none.onnx"), "yolov5"},
         "No such file or directory"},
        {"a broken model", {{"person"}, broken, "yolov5"}, "not a model OpenCV can read"},
        {"a folder as the model", {{"person"}, dir.Path(), "yolov5"}, "not a regular file"},
        {"another class without a model",
         {{"person", "car"}, "", "yolov5"},
         "ombrelix: front: object check is off: objects=car: only \"person\" is checked without "
         "object_model"},
        {"a class nobody knows",
         {{"peron"}, "", "yolov5"},
         "objects=peron: not a class the detectors know"},
        {"an unknown format", {{"person"}, yolo, "yolov9"}, "object_format=yolov9"},
        {"a model whose output is of another layout",
         {{"person"}, yolo, "ssd"},
         "is 1 x 4 x 85, not 1 x 1 x N x 7 for ssd"},
    };
    const CFrame frame = FrameOf(cv::Mat(256, 256, CV_8UC3, cv::Scalar(90, 120, 150)));
    for (const auto& c : cases) {
        CTracked tracked;
        CObjectChecker checker(tracked.clock, tracked.failures);
        checker.Configure(c.config);
        checker.WaitIdle();
        // The output layout shows only when the model runs.
        checker.Submit(frame.info, frame.bits.data(), frame.info.biSizeImage, {0, 0, 50, 50}, 0);
        checker.WaitIdle();
        EXPECT_FALSE(checker.Enabled()) << c.what;
        EXPECT_EQ(checker.Submit(frame.info, frame.bits.data(), frame.info.biSizeImage,
                                 {0, 0, 50, 50}, 5000),
                  0u)
            << c.what;
        checker.Configure(c.config); // the same again is no new failure
        checker.WaitIdle();
        EXPECT_TRUE(checker.TakeResults().empty()) << c.what;
        ASSERT_EQ(tracked.log.Lines().size(), 1u) << c.what << "\n" << tracked.log.Joined();
        EXPECT_NE(tracked.log.Lines()[0].find(c.line), std::string::npos)
            << c.what << ": " << tracked.log.Lines()[0];
        checker.Configure({{"person"}, ""});
        checker.WaitIdle();
        EXPECT_TRUE(checker.Enabled()) << c.what;
        ASSERT_EQ(tracked.log.Lines().size(), 2u) << c.what;
        EXPECT_NE(tracked.log.Lines()[1].find("object check works again"), std::string::npos);
    }
}

// At most object_rate checks a second; the camera is answered, never held up.
TEST(PersonCheck, RateAndNoCheckWithoutClasses) {
    CTracked tracked;
    CObjectChecker checker(tracked.clock, tracked.failures);
    const CFrame frame = Fixture("vtest-200-walker.png");
    const auto submit = [&](int64_t nowMs) {
        return checker.Submit(frame.info, frame.bits.data(), frame.info.biSizeImage,
                              {66, 50, 28, 76}, nowMs);
    };
    EXPECT_EQ(submit(0), 0u); // nothing asked for
    checker.Configure({{"person"}, "", "yolov5", 2});
    const uint64_t first = submit(1000);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(submit(1499), 0u);
    const uint64_t second = submit(1500);
    EXPECT_NE(second, 0u);
    checker.WaitIdle();
    checker.Configure({{"person"}, "", "yolov5", 4});
    EXPECT_NE(submit(1750), 0u);
    checker.WaitIdle();
    const std::vector<CObjectResult> results = checker.TakeResults();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().nTimeMs, 1750);
    for (const CObjectResult& result : results) {
        EXPECT_FALSE(result.aFound.empty()) << result.nTicket;
    }
    checker.Configure({});
    EXPECT_FALSE(checker.Enabled());
    EXPECT_EQ(submit(9000), 0u);
}

// The object check on one core (run under `taskset -c N`): the HOG person detector on a crop
// scaled to 320 pixels on its longer side, as a check runs it, against the same picture as a
// whole 768 x 576 frame; and what the camera's worker pays to hand a check over (the crop
// cut and scaled out of a frame).
//
// The pictures are the committed test crops of real footage (pedestrians on a footpath).
#include "detect/ObjectCheck.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

cv::Mat Fixture(const std::string& name) {
    const std::string path = std::string(OMBRELIX_SOURCE_DIR) + "/tests/detect/fixtures/" + name;
    cv::Mat picture = cv::imread(path);
    if (picture.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    return picture;
}

CObjectImage ImageOf(const cv::Mat& picture) {
    CObjectImage image;
    image.nWidth = picture.cols;
    image.nHeight = picture.rows;
    image.aBgr.assign(picture.data, picture.data + picture.total() * picture.elemSize());
    image.region = {0, 0, picture.cols, picture.rows};
    return image;
}

// A bottom-up 24-bit frame of the picture.
struct CBenchFrame {
    BITMAPINFOHEADER info = {};
    std::vector<uint8_t> bits;
};

CBenchFrame FrameOf(const cv::Mat& picture) {
    CBenchFrame frame;
    frame.info.biSize = sizeof(BITMAPINFOHEADER);
    frame.info.biWidth = picture.cols;
    frame.info.biHeight = picture.rows;
    frame.info.biPlanes = 1;
    frame.info.biBitCount = 24;
    frame.info.biSizeImage = uint32_t(picture.total() * 3);
    frame.bits.resize(frame.info.biSizeImage);
    for (int y = 0; y < picture.rows; ++y) {
        std::memcpy(&frame.bits[size_t(picture.rows - 1 - y) * size_t(picture.cols) * 3],
                    picture.ptr(y), size_t(picture.cols) * 3);
    }
    return frame;
}

// width x height 0: the group's crop as the check cuts it (the longer side 320 pixels).
void BM_PersonCheck(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat group = Fixture("vtest-500-group.png");
    CObjectImage picture;
    if (state.range(0) == 0) {
        const CBenchFrame frame = FrameOf(group);
        CutCrop(frame.info, frame.bits.data(), frame.info.biSizeImage,
                {0, 0, group.cols, group.rows}, picture);
    } else {
        cv::Mat sized;
        cv::resize(group, sized, cv::Size(int(state.range(0)), int(state.range(1))));
        picture = ImageOf(sized);
    }
    const std::unique_ptr<IObjectDetector> detector = MakePersonDetector();
    std::vector<CObjectDetection> found;
    std::string error;
    size_t people = 0;
    for (auto _ : state) {
        detector->Detect(picture, found, error);
        people += found.size();
    }
    state.counters["width"] = picture.nWidth;
    state.counters["height"] = picture.nHeight;
    state.counters["people"] = double(people) / double(state.iterations());
}

BENCHMARK(BM_PersonCheck)
    ->ArgNames({"width", "height"})
    ->Args({0, 0})
    ->Args({320, 240})
    ->Args({768, 576})
    ->Unit(benchmark::kMillisecond);

// The camera's side of a check (the region of a person's box copied out of a frame of the
// given size), and the whole crop as the check's thread finishes it.
void BM_CutCrop(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat picture;
    cv::resize(Fixture("vtest-500-group.png"), picture,
               cv::Size(int(state.range(0)), int(state.range(1))));
    const CBenchFrame frame = FrameOf(picture);
    const CObjectBox box{int(state.range(0)) / 3, int(state.range(1)) / 3, int(state.range(0)) / 3,
                         int(state.range(1)) / 2};
    CObjectImage crop;
    const bool bScaled = state.range(2) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            bScaled ? CutCrop(frame.info, frame.bits.data(), frame.info.biSizeImage, box, crop)
                    : CutRegion(frame.info, frame.bits.data(), frame.info.biSizeImage, box, crop));
    }
    state.counters["crop_width"] = crop.nWidth;
    state.counters["crop_height"] = crop.nHeight;
}

BENCHMARK(BM_CutCrop)
    ->ArgNames({"width", "height", "scaled"})
    ->Args({768, 576, 0})
    ->Args({768, 576, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

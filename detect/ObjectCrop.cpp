#include "detect/ObjectCheck.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr uint32_t Mask5 = 31;

// Grows [start, start + length) to at least minimum, about its middle, within [0, limit).
void Widen(int32_t& start, int32_t& length, int32_t minimum, int32_t limit) {
    if (length < minimum) {
        start -= (minimum - length) / 2;
        length = minimum;
    }
    start = std::clamp(start, 0, std::max(0, limit - std::min(length, limit)));
    length = std::min(length, limit - start);
}

} // namespace

CObjectBox CropRegion(const CObjectBox& box, int32_t width, int32_t height) {
    if (box.Empty() || width <= 0 || height <= 0) {
        return {};
    }
    const auto margin = [](int32_t side) { return int32_t(std::lround(side * CropMargin)); };
    CObjectBox region{box.nX - margin(box.nWidth), box.nY - margin(box.nHeight),
                      box.nWidth + 2 * margin(box.nWidth), box.nHeight + 2 * margin(box.nHeight)};
    // Clipped to the frame first, so that a box at an edge grows inwards.
    const int32_t x1 = std::min(width, region.nX + region.nWidth);
    const int32_t y1 = std::min(height, region.nY + region.nHeight);
    region.nX = std::clamp(region.nX, 0, width);
    region.nY = std::clamp(region.nY, 0, height);
    region.nWidth = std::max(0, x1 - region.nX);
    region.nHeight = std::max(0, y1 - region.nY);
    Widen(region.nX, region.nWidth, CropMinSide, width);
    Widen(region.nY, region.nHeight, CropMinSide, height);
    return region.Empty() ? CObjectBox{} : region;
}

double CropScale(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return 1.0;
    }
    double scale = std::min(CropMaxUpscale, double(CropLongSide) / double(std::max(width, height)));
    // A long, low strip keeps the window's height (and width) even past the long side.
    scale = std::max(
        {scale, double(DetectorWindowWidth) / width, double(DetectorWindowHeight) / height});
    return scale;
}

bool CutCrop(const BITMAPINFOHEADER& info, const uint8_t* pBits, uint32_t nBytes,
             const CObjectBox& box, CObjectImage& crop) {
    if (!CutRegion(info, pBits, nBytes, box, crop)) {
        return false;
    }
    ScaleCrop(crop);
    return true;
}

bool CutRegion(const BITMAPINFOHEADER& info, const uint8_t* pBits, uint32_t nBytes,
               const CObjectBox& box, CObjectImage& crop) {
    const uint32_t bytesPerPixel = info.biBitCount == 24 ? 3 : info.biBitCount == 16 ? 2 : 0;
    const int32_t width = info.biWidth;
    const int32_t height = std::abs(info.biHeight);
    if (bytesPerPixel == 0 || width <= 0 || height <= 0) {
        return false;
    }
    // Rows as the pass reads them: width pixels each, no padding; only whole rows count.
    const int32_t rows =
        int32_t(std::min<uint64_t>(uint64_t(height), nBytes / (uint64_t(width) * bytesPerPixel)));
    const CObjectBox region = CropRegion(box, width, rows == height ? height : rows);
    if (region.Empty()) {
        return false;
    }
    crop.nWidth = region.nWidth;
    crop.nHeight = region.nHeight;
    crop.aBgr.resize(size_t(region.nWidth) * size_t(region.nHeight) * 3);
    crop.region = region;
    crop.dScale = 1.0;
    cv::Mat cut(region.nHeight, region.nWidth, CV_8UC3, crop.aBgr.data());
    for (int32_t y = 0; y < region.nHeight; ++y) {
        const int32_t shown = region.nY + y;
        // A bottom-up frame stores the picture's last row first.
        const int32_t stored = info.biHeight > 0 ? height - 1 - shown : shown;
        if (stored < 0 || stored >= rows) {
            cut.row(y).setTo(cv::Scalar::all(0));
            continue;
        }
        const uint8_t* in =
            pBits + (size_t(stored) * size_t(width) + size_t(region.nX)) * bytesPerPixel;
        uint8_t* out = cut.ptr<uint8_t>(y);
        if (bytesPerPixel == 3) {
            std::copy(in, in + size_t(region.nWidth) * 3, out);
            continue;
        }
        for (int32_t x = 0; x < region.nWidth; ++x) {
            const uint32_t word = uint32_t(in[2 * x]) | uint32_t(in[2 * x + 1]) << 8;
            const auto wide = [](uint32_t v) { return uint8_t(v << 3 | v >> 2); };
            out[3 * x] = wide(word & Mask5);
            out[3 * x + 1] = wide(word >> 5 & Mask5);
            out[3 * x + 2] = wide(word >> 10 & Mask5);
        }
    }
    return true;
}

void ScaleCrop(CObjectImage& crop) {
    if (crop.nWidth <= 0 || crop.nHeight <= 0) {
        return;
    }
    const double scale = CropScale(crop.nWidth, crop.nHeight);
    const cv::Size size(std::max(1, int(std::lround(crop.nWidth * scale))),
                        std::max(1, int(std::lround(crop.nHeight * scale))));
    cv::Mat cut(crop.nHeight, crop.nWidth, CV_8UC3, crop.aBgr.data());
    // Halved with a smoothing first while more than half goes, then linear: OpenCV's area
    // averaging is many times slower at the uneven scales a crop has.
    cv::Mat halved;
    while (cut.cols >= 2 * size.width && cut.rows >= 2 * size.height) {
        cv::pyrDown(cut, halved);
        cut = halved.clone();
    }
    cv::Mat scaled;
    cv::resize(cut, scaled, size, 0, 0, cv::INTER_LINEAR);
    crop.dScale = double(scaled.cols) / double(crop.nWidth);
    crop.nWidth = scaled.cols;
    crop.nHeight = scaled.rows;
    crop.aBgr.assign(scaled.data, scaled.data + scaled.total() * scaled.elemSize());
}

const std::vector<std::string>& CocoClasses() {
    static const std::vector<std::string> names = {
        "person",        "bicycle",      "car",
        "motorcycle",    "airplane",     "bus",
        "train",         "truck",        "boat",
        "traffic light", "fire hydrant", "stop sign",
        "parking meter", "bench",        "bird",
        "cat",           "dog",          "horse",
        "sheep",         "cow",          "elephant",
        "bear",          "zebra",        "giraffe",
        "backpack",      "umbrella",     "handbag",
        "tie",           "suitcase",     "frisbee",
        "skis",          "snowboard",    "sports ball",
        "kite",          "baseball bat", "baseball glove",
        "skateboard",    "surfboard",    "tennis racket",
        "bottle",        "wine glass",   "cup",
        "fork",          "knife",        "spoon",
        "bowl",          "banana",       "apple",
        "sandwich",      "orange",       "broccoli",
        "carrot",        "hot dog",      "pizza",
        "donut",         "cake",         "chair",
        "couch",         "potted plant", "bed",
        "dining table",  "toilet",       "tv",
        "laptop",        "mouse",        "remote",
        "keyboard",      "cell phone",   "microwave",
        "oven",          "toaster",      "sink",
        "refrigerator",  "book",         "clock",
        "vase",          "scissors",     "teddy bear",
        "hair drier",    "toothbrush"};
    return names;
}

int CocoClassIndex(const std::string& name) {
    const std::vector<std::string>& names = CocoClasses();
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? -1 : int(at - names.begin());
}

bool ParseObjectFormat(const std::string& name, EObjectFormat& format) {
    if (name == "yolov5") {
        format = EObjectFormat::Yolov5;
    } else if (name == "yolov8") {
        format = EObjectFormat::Yolov8;
    } else if (name == "ssd") {
        format = EObjectFormat::Ssd;
    } else {
        return false;
    }
    return true;
}

#pragma once

#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A rectangle of a picture as shown (rows from the top): columns nX .. nX + nWidth - 1.
struct CObjectBox {
    int32_t nX = 0;
    int32_t nY = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;

    bool Empty() const { return nWidth <= 0 || nHeight <= 0; }
    bool operator==(const CObjectBox&) const = default;
};

// A picture the detectors read: 3 bytes a pixel (blue, green, red), rows from the top, no
// padding; cut from a frame at its region and scaled by dScale (picture pixels a frame pixel).
struct CObjectImage {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    std::vector<uint8_t> aBgr;
    CObjectBox region;
    double dScale = 1.0;
};

// One object found: its class, the detector's score and its box.
struct CObjectDetection {
    std::string strLabel;
    float fScore = 0.0f;
    CObjectBox box;
};

// The crop a check reads. The box (of the changed pixels) grows by CropMargin of its size on
// every side and to at least CropMinSide pixels each way, within the frame; the picture of
// it is scaled so that its longer side is CropLongSide pixels (enlarged at most CropMaxUpscale
// times, so that a person far away fills the detector's window), and never so small that the
// person detector's 64 x 128 window does not fit.
constexpr double CropMargin = 0.25;
constexpr int32_t CropMinSide = 128;
constexpr int32_t CropLongSide = 320;
constexpr double CropMaxUpscale = 2.0;
constexpr int32_t DetectorWindowWidth = 64;
constexpr int32_t DetectorWindowHeight = 128;

// The region of a frame of width x height pixels that a check of box reads.
CObjectBox CropRegion(const CObjectBox& box, int32_t width, int32_t height);
// The scale of a picture of a region of width x height pixels.
double CropScale(int32_t width, int32_t height);
// Cuts and scales the crop of box (picture coordinates) out of a 16- or 24-bit frame of
// nBytes, rows bottom-up for a positive height. False when the frame or box holds no pixel.
bool CutCrop(const BITMAPINFOHEADER& info, const uint8_t* pBits, uint32_t nBytes,
             const CObjectBox& box, CObjectImage& crop);
// CutCrop in two halves: the region copied as it is (the camera's worker), then scaled (the
// check's thread).
bool CutRegion(const BITMAPINFOHEADER& info, const uint8_t* pBits, uint32_t nBytes,
               const CObjectBox& box, CObjectImage& crop);
void ScaleCrop(CObjectImage& crop);

// The 80 classes of the COCO data set in their usual order (0 is "person").
const std::vector<std::string>& CocoClasses();
// The index of a COCO class name, or -1.
int CocoClassIndex(const std::string& name);

// The layouts of an ONNX model's output.
enum class EObjectFormat {
    Yolov5, // [1, N, 5 + C]: cx, cy, w, h, objectness, C class scores (input pixels)
    Yolov8, // [1, 4 + C, N]: cx, cy, w, h, C class scores (input pixels)
    Ssd,    // [1, 1, N, 7]: image, class (0 is background), score, x0, y0, x1, y1 (0..1)
};
// "yolov5", "yolov8" or "ssd"; false for any other name.
bool ParseObjectFormat(const std::string& name, EObjectFormat& format);

// A detector of objects in a crop: the HOG person detector or an ONNX model.
class IObjectDetector {
public:
    virtual ~IObjectDetector() = default;
    // The objects of the wanted classes above the detector's score threshold, boxes in
    // picture pixels, best first. False, with the reason, when the detector cannot run.
    virtual bool Detect(const CObjectImage& picture, std::vector<CObjectDetection>& found,
                        std::string& error) = 0;
};

// What confirms an object: the people detector's margin (its SVM's distance from the
// boundary) at or above HogMinMargin, a model's score at or above ModelMinScore.
constexpr double HogMinMargin = 0.5;
constexpr float ModelMinScore = 0.5f;
// The people detector's score, 0..1 as a model's: its margin through the logistic curve
// (0.62 at HogMinMargin, 0.96 at a margin of 3).
float HogScore(double margin);

// OpenCV's built-in people detector (no model file).
std::unique_ptr<IObjectDetector> MakePersonDetector();
// A model through OpenCV's DNN module, reporting the classes listed; null with the reason
// when the file is missing or no model OpenCV can read.
std::unique_ptr<IObjectDetector> LoadModelDetector(const std::string& path, EObjectFormat format,
                                                   const std::vector<std::string>& classes,
                                                   std::string& error);

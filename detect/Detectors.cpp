#include "detect/ObjectCheck.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

// The HOG detector's search: window steps, pyramid steps, detections merged when this many
// overlap.
const cv::Size HogStride(8, 8);
constexpr double HogPyramidStep = 1.1;
constexpr int HogGroup = 2;
// Models: overlapping boxes of one class above this share are one object; inputs of a model
// without a fixed size are rounded up to this multiple (the strides of YOLO models).
constexpr float OverlapShare = 0.45f;
constexpr int InputMultiple = 32;
constexpr double LetterboxGrey = 114.0;
constexpr double PixelScale = 1.0 / 255.0;
constexpr int ClassSpan = 1 << 16;

cv::Mat PictureMat(const CObjectImage& picture) {
    // The detectors only read the picture.
    return cv::Mat(picture.nHeight, picture.nWidth, CV_8UC3,
                   const_cast<uint8_t*>(picture.aBgr.data()));
}

CObjectBox BoxOf(const cv::Rect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

void BestFirst(std::vector<CObjectDetection>& found) {
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.fScore > b.fScore; });
}

class CPersonDetector final : public IObjectDetector {
public:
    CPersonDetector() { m_hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector()); }

    bool Detect(const CObjectImage& picture, std::vector<CObjectDetection>& found,
                std::string& error) override {
        found.clear();
        if (picture.nWidth < DetectorWindowWidth || picture.nHeight < DetectorWindowHeight) {
            return true;
        }
        std::vector<cv::Rect> rects;
        std::vector<double> weights;
        try {
            m_hog.detectMultiScale(PictureMat(picture), rects, weights, 0.0, HogStride, cv::Size(),
                                   HogPyramidStep, HogGroup);
        } catch (const cv::Exception& e) {
            error = e.what();
            return false;
        }
        for (size_t i = 0; i < rects.size() && i < weights.size(); ++i) {
            if (weights[i] >= HogMinMargin) {
                found.push_back({"person", HogScore(weights[i]), BoxOf(rects[i])});
            }
        }
        BestFirst(found);
        return true;
    }

private:
    cv::HOGDescriptor m_hog;
};

std::string ShapeText(const cv::Mat& m) {
    std::string text;
    for (int d = 0; d < m.dims; ++d) {
        text += (d == 0 ? "" : " x ") + std::to_string(m.size[d]);
    }
    return text;
}

class CModelDetector final : public IObjectDetector {
public:
    CModelDetector(cv::dnn::Net net, EObjectFormat format, cv::Size input,
                   const std::vector<std::string>& classes)
        : m_net(std::move(net)), m_eFormat(format), m_input(input) {
        for (const std::string& name : classes) {
            m_aWanted.push_back(CocoClassIndex(name));
        }
    }

    bool Detect(const CObjectImage& picture, std::vector<CObjectDetection>& found,
                std::string& error) override {
        found.clear();
        const cv::Mat image = PictureMat(picture);
        cv::Size input = m_input;
        if (input.width <= 0 || input.height <= 0) {
            const auto round = [](int v) {
                return (v + InputMultiple - 1) / InputMultiple * InputMultiple;
            };
            input = cv::Size(round(picture.nWidth), round(picture.nHeight));
        }
        // YOLO models read the picture letterboxed (scaled whole, the rest grey); SSD models
        // stretched to their input and answer in shares of it.
        double scale = 1.0;
        cv::Mat fitted;
        if (m_eFormat == EObjectFormat::Ssd) {
            cv::resize(image, fitted, input);
        } else {
            scale = std::min(double(input.width) / picture.nWidth,
                             double(input.height) / picture.nHeight);
            const cv::Size inner(std::max(1, int(std::lround(picture.nWidth * scale))),
                                 std::max(1, int(std::lround(picture.nHeight * scale))));
            fitted = cv::Mat(input, CV_8UC3, cv::Scalar::all(LetterboxGrey));
            cv::Mat inside = fitted(cv::Rect(0, 0, inner.width, inner.height));
            cv::resize(image, inside, inner);
        }
        cv::Mat output;
        try {
            m_net.setInput(
                cv::dnn::blobFromImage(fitted, PixelScale, input, cv::Scalar(), true, false));
            output = m_net.forward();
        } catch (const cv::Exception& e) {
            error = e.what();
            return false;
        }
        std::vector<cv::Rect> boxes;
        std::vector<float> scores;
        std::vector<int> classes;
        if (!Parse(output, picture, scale, boxes, scores, classes, error)) {
            return false;
        }
        std::vector<int> kept;
        // Boxes of different classes never overlap once each class has a span of its own.
        std::vector<cv::Rect> spread = boxes;
        for (size_t i = 0; i < spread.size(); ++i) {
            spread[i].x += classes[i] * ClassSpan;
        }
        cv::dnn::NMSBoxes(spread, scores, ModelMinScore, OverlapShare, kept);
        for (const int i : kept) {
            found.push_back({CocoClasses()[size_t(classes[size_t(i)])], scores[size_t(i)],
                             BoxOf(boxes[size_t(i)])});
        }
        BestFirst(found);
        return true;
    }

private:
    bool Wanted(int index) const {
        return std::find(m_aWanted.begin(), m_aWanted.end(), index) != m_aWanted.end();
    }

    // Keeps the wanted classes' detections, boxes in picture pixels.
    bool Parse(const cv::Mat& output, const CObjectImage& picture, double scale,
               std::vector<cv::Rect>& boxes, std::vector<float>& scores, std::vector<int>& classes,
               std::string& error) const {
        const auto add = [&](int index, float score, double x0, double y0, double x1, double y1) {
            if (!Wanted(index) || score < ModelMinScore) {
                return;
            }
            const auto clampX = [&](double v) {
                return std::clamp(v, 0.0, double(picture.nWidth));
            };
            const auto clampY = [&](double v) {
                return std::clamp(v, 0.0, double(picture.nHeight));
            };
            const int left = int(std::lround(clampX(x0)));
            const int top = int(std::lround(clampY(y0)));
            boxes.emplace_back(left, top, int(std::lround(clampX(x1))) - left,
                               int(std::lround(clampY(y1))) - top);
            scores.push_back(score);
            classes.push_back(index);
        };
        const auto badShape = [&](const char* expected) {
            error = "the model's output is " + ShapeText(output) + ", not " + expected;
            return false;
        };
        const float* data = output.ptr<float>();
        if (m_eFormat == EObjectFormat::Yolov5) {
            if (output.dims != 3 || output.size[0] != 1 || output.size[2] < 6) {
                return badShape("1 x N x (5 + classes) for yolov5");
            }
            const int rows = output.size[1];
            const int width = output.size[2];
            for (int r = 0; r < rows; ++r) {
                const float* row = data + size_t(r) * size_t(width);
                const float* best = std::max_element(row + 5, row + width);
                const int index = int(best - (row + 5));
                AddCentred(add, index, row[4] * *best, row, scale);
            }
            return true;
        }
        if (m_eFormat == EObjectFormat::Yolov8) {
            if (output.dims != 3 || output.size[0] != 1 || output.size[1] < 5) {
                return badShape("1 x (4 + classes) x N for yolov8");
            }
            const int channels = output.size[1];
            const int count = output.size[2];
            for (int n = 0; n < count; ++n) {
                const auto at = [&](int c) { return data[size_t(c) * size_t(count) + size_t(n)]; };
                int index = 0;
                for (int c = 1; c < channels - 4; ++c) {
                    index = at(4 + c) > at(4 + index) ? c : index;
                }
                const float box[4] = {at(0), at(1), at(2), at(3)};
                AddCentred(add, index, at(4 + index), box, scale);
            }
            return true;
        }
        if (output.dims != 4 || output.size[0] != 1 || output.size[1] != 1 || output.size[3] != 7) {
            return badShape("1 x 1 x N x 7 for ssd");
        }
        for (int n = 0; n < output.size[2]; ++n) {
            const float* row = data + size_t(n) * 7;
            // Class 0 is the background: model class k is COCO class k - 1.
            add(int(std::lround(row[1])) - 1, row[2], row[3] * picture.nWidth,
                row[4] * picture.nHeight, row[5] * picture.nWidth, row[6] * picture.nHeight);
        }
        return true;
    }

    // A box given by its centre and size in input pixels of the letterboxed picture.
    template <typename Add>
    static void AddCentred(const Add& add, int index, float score, const float* box, double scale) {
        const double cx = box[0] / scale;
        const double cy = box[1] / scale;
        const double w = box[2] / scale;
        const double h = box[3] / scale;
        add(index, score, cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
    }

    cv::dnn::Net m_net;
    EObjectFormat m_eFormat;
    cv::Size m_input;
    std::vector<int> m_aWanted;
};

// Just enough of the protocol-buffer wire format to read an ONNX model's input shape, which
// OpenCV 4.6 keeps to itself.
class CWireReader {
public:
    CWireReader(const uint8_t* begin, const uint8_t* end) : m_pAt(begin), m_pEnd(end) {}

    // The next field: its number and wire type, and its bytes (length-delimited) or value.
    bool Next(uint32_t& field, uint32_t& type, CWireReader& bytes, uint64_t& value) {
        uint64_t key = 0;
        if (m_pAt >= m_pEnd || !Varint(key)) {
            return false;
        }
        field = uint32_t(key >> 3);
        type = uint32_t(key & 7);
        switch (type) {
        case VarintType:
            return Varint(value);
        case Fixed64Type:
            return Skip(8);
        case Fixed32Type:
            return Skip(4);
        case BytesType: {
            uint64_t length = 0;
            if (!Varint(length) || length > uint64_t(m_pEnd - m_pAt)) {
                return false;
            }
            bytes = CWireReader(m_pAt, m_pAt + length);
            m_pAt += length;
            return true;
        }
        default:
            return false;
        }
    }

    std::string Text() const { return std::string(m_pAt, m_pEnd); }

    static constexpr uint32_t VarintType = 0;
    static constexpr uint32_t Fixed64Type = 1;
    static constexpr uint32_t BytesType = 2;
    static constexpr uint32_t Fixed32Type = 5;

private:
    bool Varint(uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64 && m_pAt < m_pEnd; shift += 7) {
            const uint8_t byte = *m_pAt++;
            value |= uint64_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        return false;
    }
    bool Skip(size_t n) {
        if (n > size_t(m_pEnd - m_pAt)) {
            return false;
        }
        m_pAt += n;
        return true;
    }

    const uint8_t* m_pAt;
    const uint8_t* m_pEnd;
};

// Field numbers of onnx.proto.
constexpr uint32_t ModelGraph = 7;
constexpr uint32_t GraphInitializer = 5;
constexpr uint32_t GraphInput = 11;
constexpr uint32_t TensorName = 8;
constexpr uint32_t ValueName = 1;
constexpr uint32_t ValueType = 2;
constexpr uint32_t TypeTensor = 1;
constexpr uint32_t TensorShape = 2;
constexpr uint32_t ShapeDim = 1;
constexpr uint32_t DimValue = 1;

// The first field of a message with the given number and wire type.
bool FindField(CWireReader message, uint32_t wanted, CWireReader& bytes) {
    uint32_t field = 0;
    uint32_t type = 0;
    uint64_t value = 0;
    CWireReader found(nullptr, nullptr);
    while (message.Next(field, type, found, value)) {
        if (field == wanted && type == CWireReader::BytesType) {
            bytes = found;
            return true;
        }
    }
    return false;
}

// The dimensions of the picture input of an ONNX model (its first input that is not a
// weight); 0 for a dimension of any size. Empty when the file does not say.
std::vector<int64_t> ModelInputDims(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    CWireReader graph(nullptr, nullptr);
    if (!FindField(CWireReader(data.data(), data.data() + data.size()), ModelGraph, graph)) {
        return {};
    }
    std::vector<std::string> weights;
    std::vector<CWireReader> inputs;
    uint32_t field = 0;
    uint32_t type = 0;
    uint64_t value = 0;
    CWireReader bytes(nullptr, nullptr);
    for (CWireReader walk = graph; walk.Next(field, type, bytes, value);) {
        CWireReader name(nullptr, nullptr);
        if (field == GraphInitializer && type == CWireReader::BytesType &&
            FindField(bytes, TensorName, name)) {
            weights.push_back(name.Text());
        } else if (field == GraphInput && type == CWireReader::BytesType) {
            inputs.push_back(bytes);
        }
    }
    for (const CWireReader& input : inputs) {
        CWireReader name(nullptr, nullptr);
        CWireReader typeProto(nullptr, nullptr);
        CWireReader tensor(nullptr, nullptr);
        CWireReader shape(nullptr, nullptr);
        if (!FindField(input, ValueName, name) ||
            std::find(weights.begin(), weights.end(), name.Text()) != weights.end()) {
            continue;
        }
        if (!FindField(input, ValueType, typeProto) || !FindField(typeProto, TypeTensor, tensor) ||
            !FindField(tensor, TensorShape, shape)) {
            return {};
        }
        std::vector<int64_t> dims;
        for (CWireReader walk = shape; walk.Next(field, type, bytes, value);) {
            if (field != ShapeDim || type != CWireReader::BytesType) {
                continue;
            }
            int64_t size = 0;
            for (CWireReader dim = bytes; dim.Next(field, type, name, value);) {
                if (field == DimValue && type == CWireReader::VarintType) {
                    size = int64_t(value);
                }
            }
            dims.push_back(size);
        }
        return dims;
    }
    return {};
}

// The fixed input size of a model's picture, or an empty size when it takes any.
cv::Size ModelInput(const std::string& path) {
    const std::vector<int64_t> dims = ModelInputDims(path);
    constexpr int64_t Largest = 1 << 14;
    if (dims.size() != 4 || dims[2] <= 0 || dims[3] <= 0 || dims[2] > Largest ||
        dims[3] > Largest) {
        return {};
    }
    return {int(dims[3]), int(dims[2])};
}

} // namespace

float HogScore(double margin) {
    return float(1.0 / (1.0 + std::exp(-margin)));
}

std::unique_ptr<IObjectDetector> MakePersonDetector() {
    return std::make_unique<CPersonDetector>();
}

std::unique_ptr<IObjectDetector> LoadModelDetector(const std::string& path, EObjectFormat format,
                                                   const std::vector<std::string>& classes,
                                                   std::string& error) {
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (code || !std::filesystem::is_regular_file(status)) {
        error = code ? code.message() : "not a regular file";
        return nullptr;
    }
    cv::dnn::Net net;
    try {
        net = cv::dnn::readNetFromONNX(path);
    } catch (const cv::Exception& e) {
        error = "not a model OpenCV can read: " + std::string(e.err);
        return nullptr;
    }
    if (net.empty()) {
        error = "not a model OpenCV can read";
        return nullptr;
    }
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    const cv::Size input = ModelInput(path);
    return std::make_unique<CModelDetector>(std::move(net), format, input, classes);
}

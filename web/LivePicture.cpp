#include "web/LivePicture.h"

#include "actions/FrameJpeg.h"
#include "platform/FrameFormat.h"

#include <algorithm>

namespace {

constexpr int FiveBitMask = 0x1F;

// The source columns [begin, end) under each target column (or row).
std::vector<int> Spans(int source, int target) {
    std::vector<int> edges(size_t(target) + 1);
    for (int i = 0; i <= target; ++i) {
        edges[size_t(i)] = int(int64_t(i) * source / target);
    }
    return edges;
}

inline void ReadPixel(const uint8_t* row, int x, int bitCount, unsigned& b, unsigned& g,
                      unsigned& r) {
    if (bitCount == 24) {
        const uint8_t* p = row + size_t(x) * 3;
        b = p[0];
        g = p[1];
        r = p[2];
    } else {
        const unsigned word = row[size_t(x) * 2] | unsigned(row[size_t(x) * 2 + 1]) << 8;
        b = (word & FiveBitMask) << 3;
        g = ((word >> 5) & FiveBitMask) << 3;
        r = ((word >> 10) & FiveBitMask) << 3;
    }
}

} // namespace

bool ScaleFrameDown(const BITMAPINFOHEADER& info, const uint8_t* pBits, size_t nSize, int width,
                    int height, std::vector<uint8_t>& scaled) {
    const int bitCount = info.biBitCount;
    if (pBits == nullptr || info.biCompression != BI_RGB || (bitCount != 24 && bitCount != 16) ||
        info.biWidth <= 0 || info.biHeight <= 0 || width <= 0 || height <= 0 ||
        width > info.biWidth || height > info.biHeight || nSize < FramePixelBytes(info)) {
        return false;
    }
    const size_t sourceStride = size_t(info.biWidth) * size_t(bitCount / 8);
    const std::vector<int> columns = Spans(info.biWidth, width);
    const std::vector<int> rows = Spans(info.biHeight, height);
    scaled.resize(size_t(width) * size_t(height) * 3);
    std::vector<unsigned> sums(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int rowBegin = rows[size_t(y)];
        const int rowEnd = rows[size_t(y) + 1];
        for (int sy = rowBegin; sy < rowEnd; ++sy) {
            const uint8_t* row = pBits + size_t(sy) * sourceStride;
            for (int x = 0; x < width; ++x) {
                unsigned* sum = &sums[size_t(x) * 3];
                for (int sx = columns[size_t(x)]; sx < columns[size_t(x) + 1]; ++sx) {
                    unsigned b = 0, g = 0, r = 0;
                    ReadPixel(row, sx, bitCount, b, g, r);
                    sum[0] += b;
                    sum[1] += g;
                    sum[2] += r;
                }
            }
        }
        uint8_t* out = scaled.data() + size_t(y) * size_t(width) * 3;
        const unsigned rowCount = unsigned(rowEnd - rowBegin);
        for (int x = 0; x < width; ++x) {
            const unsigned count = rowCount * unsigned(columns[size_t(x) + 1] - columns[size_t(x)]);
            for (int c = 0; c < 3; ++c) {
                out[size_t(x) * 3 + size_t(c)] =
                    uint8_t((sums[size_t(x) * 3 + size_t(c)] + count / 2) / count);
            }
        }
    }
    return true;
}

LivePicturePtr EncodeLivePicture(const CShownFrame& frame, int maxWidth) {
    const BITMAPINFOHEADER& info = frame.info;
    auto picture = std::make_shared<CLivePicture>();
    picture->dChangedPercent = frame.dChangedPercent;
    picture->nDetectionLevel = frame.nDetectionLevel;
    picture->bMotion = frame.bMotion;
    picture->bLightingChange = frame.bLightingChange;
    picture->nLightingTicks = frame.nLightingTicks;
    bool encoded = false;
    if (info.biWidth > maxWidth && maxWidth > 0 && info.biHeight > 0) {
        const int width = maxWidth;
        const int height = std::max(1, int(int64_t(info.biHeight) * width / info.biWidth));
        std::vector<uint8_t> scaled;
        if (ScaleFrameDown(info, frame.bits.data(), frame.bits.size(), width, height, scaled)) {
            const BITMAPINFOHEADER header = MakeFrameHeader(width, height, 24);
            encoded = CFrameJpeg::Encode(header, scaled.data(), scaled.size(), picture->jpeg);
            picture->nWidth = width;
            picture->nHeight = height;
        }
    } else {
        encoded = CFrameJpeg::Encode(info, frame.bits.data(), frame.bits.size(), picture->jpeg);
        picture->nWidth = info.biWidth;
        picture->nHeight = info.biHeight;
    }
    return encoded ? picture : nullptr;
}

#include "actions/FrameJpeg.h"

#include "platform/FrameFormat.h"

#include <turbojpeg.h>

#include <memory>

namespace {

constexpr int MaxJpegSide = 65500; // JPEG dimensions are 16-bit
constexpr int FiveBitMask = 0x1F;

struct CTjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

uint8_t Expand5(unsigned value) {
    return static_cast<uint8_t>((value << 3) | (value >> 2));
}

// 16-bit x555 pixels as packed 24-bit BGR, same row order.
std::vector<uint8_t> ExpandX555(const uint8_t* pBits, size_t nPixels) {
    std::vector<uint8_t> bgr(nPixels * 3);
    for (size_t i = 0; i < nPixels; ++i) {
        const unsigned word = pBits[2 * i] | unsigned(pBits[2 * i + 1]) << 8;
        bgr[3 * i] = Expand5(word & FiveBitMask);
        bgr[3 * i + 1] = Expand5((word >> 5) & FiveBitMask);
        bgr[3 * i + 2] = Expand5((word >> 10) & FiveBitMask);
    }
    return bgr;
}

} // namespace

bool CFrameJpeg::Encode(const BITMAPINFOHEADER& info, const uint8_t* pBits, size_t nSize,
                        std::vector<uint8_t>& jpeg) {
    jpeg.clear();
    const int width = info.biWidth;
    const int height = info.biHeight;
    if (!pBits || width <= 0 || height <= 0 || width > MaxJpegSide || height > MaxJpegSide ||
        info.biCompression != BI_RGB || (info.biBitCount != 24 && info.biBitCount != 16) ||
        nSize < FramePixelBytes(info)) {
        return false;
    }
    std::vector<uint8_t> expanded;
    const uint8_t* pBgr = pBits;
    if (info.biBitCount == 16) {
        expanded = ExpandX555(pBits, size_t(width) * height);
        pBgr = expanded.data();
    }
    std::unique_ptr<void, CTjDeleter> compressor(tjInitCompress());
    if (!compressor) {
        return false;
    }
    unsigned char* pJpeg = nullptr;
    unsigned long nJpegSize = 0;
    const int result = tjCompress2(compressor.get(), pBgr, width, width * 3, height, TJPF_BGR,
                                   &pJpeg, &nJpegSize, TJSAMP_420, Quality, TJFLAG_BOTTOMUP);
    if (result == 0 && pJpeg) {
        jpeg.assign(pJpeg, pJpeg + nJpegSize);
    }
    tjFree(pJpeg);
    return !jpeg.empty();
}

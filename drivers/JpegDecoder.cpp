#include "drivers/JpegDecoder.h"

#include "platform/FrameFormat.h"

#include <turbojpeg.h>

CJpegDecoder::CJpegDecoder() : m_hDecoder(tjInitDecompress()) {}

CJpegDecoder::~CJpegDecoder() {
    if (m_hDecoder != nullptr) {
        tjDestroy(m_hDecoder);
    }
}

bool CJpegDecoder::DecodeBottomUp(const uint8_t* jpeg, size_t size, int32_t width, int32_t height,
                                  int bitCount, uint8_t* out) {
    int jpegWidth = 0;
    int jpegHeight = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (m_hDecoder == nullptr || jpeg == nullptr || size == 0 ||
        tjDecompressHeader3(m_hDecoder, jpeg, static_cast<unsigned long>(size), &jpegWidth,
                            &jpegHeight, &subsampling, &colourspace) != 0 ||
        jpegWidth != width || jpegHeight != height) {
        return false;
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* target = out;
    if (bitCount != 24) {
        m_aScratch.resize(pixels * 3);
        target = m_aScratch.data();
    }
    if (tjDecompress2(m_hDecoder, jpeg, static_cast<unsigned long>(size), target, width, 0, height,
                      TJPF_BGR, TJFLAG_BOTTOMUP | TJFLAG_FASTDCT) != 0) {
        return false;
    }
    if (bitCount != 24) {
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* p = target + i * 3;
            StorePixel(out + i * 2, 16, p[0], p[1], p[2]);
        }
    }
    return true;
}

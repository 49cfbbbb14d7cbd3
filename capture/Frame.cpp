#include "capture/Frame.h"

#include <algorithm>
#include <cstring>

CFrame::CFrame(const void* pFormat, uint32_t nFormatSize, const uint8_t* pBits, uint32_t nBitsSize,
               uint64_t nSerial, int64_t nCaptureMs)
    : m_nFormatSize(std::max<uint32_t>(nFormatSize, sizeof(BITMAPINFOHEADER))),
      m_nBitsSize(nBitsSize), m_pData(new uint8_t[size_t{m_nFormatSize} + nBitsSize]),
      m_nSerial(nSerial), m_nCaptureMs(nCaptureMs) {
    // A block shorter than a header is padded with zeros, so Info() is always readable.
    uint8_t* data = m_pData.get();
    const uint32_t copied = pFormat != nullptr ? nFormatSize : 0;
    if (copied > 0) {
        std::memcpy(data, pFormat, copied);
    }
    std::memset(data + copied, 0, m_nFormatSize - copied);
    if (pBits != nullptr) {
        std::memcpy(data + m_nFormatSize, pBits, nBitsSize);
    } else {
        std::memset(data + m_nFormatSize, 0, nBitsSize);
    }
}

FramePtr MakeFrame(const BITMAPINFOHEADER& info, const uint8_t* pBits, uint32_t nBitsSize,
                   uint64_t nSerial, int64_t nCaptureMs) {
    return std::make_shared<const CFrame>(&info, sizeof info, pBits, nBitsSize, nSerial,
                                          nCaptureMs);
}

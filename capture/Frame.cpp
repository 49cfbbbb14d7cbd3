#include "capture/Frame.h"

#include <algorithm>
#include <cstring>

CFrame::CFrame(const void* pFormat, uint32_t nFormatSize, const uint8_t* pBits, uint32_t nBitsSize,
               uint64_t nSerial, uint32_t dwCaptureTime)
    : m_nFormatSize(std::max<uint32_t>(nFormatSize, sizeof(BITMAPINFOHEADER))), m_nSerial(nSerial),
      m_dwCaptureTime(dwCaptureTime) {
    // A block shorter than a header is padded with zeros, so Info() is always readable.
    m_aData.assign(size_t{m_nFormatSize} + nBitsSize, 0);
    if (pFormat != nullptr) {
        std::memcpy(m_aData.data(), pFormat, nFormatSize);
    }
    if (pBits != nullptr && nBitsSize > 0) {
        std::memcpy(m_aData.data() + m_nFormatSize, pBits, nBitsSize);
    }
}

FramePtr MakeFrame(const BITMAPINFOHEADER& info, const uint8_t* pBits, uint32_t nBitsSize,
                   uint64_t nSerial, uint32_t dwCaptureTime) {
    return std::make_shared<const CFrame>(&info, sizeof info, pBits, nBitsSize, nSerial,
                                          dwCaptureTime);
}

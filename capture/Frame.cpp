#include "capture/Frame.h"

#include "capture/FramePool.h"

#include <algorithm>
#include <cstring>

namespace {

// A block shorter than a header is padded with zeros, so Info() is always readable.
FormatBlockPtr CopyFormat(const void* pFormat, uint32_t nFormatSize) {
    const uint32_t copied = pFormat != nullptr ? nFormatSize : 0;
    auto block = std::make_shared<std::vector<uint8_t>>(
        std::max<size_t>(nFormatSize, sizeof(BITMAPINFOHEADER)), uint8_t{0});
    if (copied > 0) {
        std::memcpy(block->data(), pFormat, copied);
    }
    return block;
}

} // namespace

CFrame::CFrame(const void* pFormat, uint32_t nFormatSize, const uint8_t* pBits, uint32_t nBitsSize,
               uint64_t nSerial, TimePoint captured)
    : m_pFormat(CopyFormat(pFormat, nFormatSize)), m_nSerial(nSerial), m_captured(captured) {
    m_pixels.Resize(nBitsSize);
    if (nBitsSize == 0) {
        return;
    }
    if (pBits != nullptr) {
        std::memcpy(m_pixels.Data(), pBits, nBitsSize);
    } else {
        std::memset(m_pixels.Data(), 0, nBitsSize);
    }
}

CFrame::CFrame(FormatBlockPtr pFormat, CPixelBuffer pixels, uint64_t nSerial, TimePoint captured,
               std::shared_ptr<CFramePool> pPool)
    : m_pFormat(std::move(pFormat)), m_pixels(std::move(pixels)), m_nSerial(nSerial),
      m_captured(captured), m_pPool(std::move(pPool)) {}

CFrame::~CFrame() {
    if (m_pPool) {
        m_pPool->Give(std::move(m_pixels));
    }
}

FramePtr MakeFrame(const BITMAPINFOHEADER& info, const uint8_t* pBits, uint32_t nBitsSize,
                   uint64_t nSerial, CFrame::TimePoint captured) {
    return std::make_shared<const CFrame>(&info, sizeof info, pBits, nBitsSize, nSerial, captured);
}

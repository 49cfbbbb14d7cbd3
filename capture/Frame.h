#pragma once

#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>

// One captured picture in the Frame layout: the driver's format block (a bitmap header,
// possibly followed by a colour table), then the pixels, bottom row first. Made once by
// the capture side and never written again, so any number of readers share it.
class CFrame {
public:
    // Copies the format block and the pixels into one block of memory.
    CFrame(const void* pFormat, uint32_t nFormatSize, const uint8_t* pBits, uint32_t nBitsSize,
           uint64_t nSerial, int64_t nCaptureMs);

    const BITMAPINFOHEADER& Info() const {
        return *reinterpret_cast<const BITMAPINFOHEADER*>(m_pData.get());
    }
    const uint8_t* FormatBlock() const { return m_pData.get(); }
    uint32_t FormatSize() const { return m_nFormatSize; }
    const uint8_t* Bits() const { return m_pData.get() + m_nFormatSize; }
    // The pixel bytes the frame holds; readers never read further.
    uint32_t BitsSize() const { return m_nBitsSize; }
    // 1 for a source's first picture, one more for each later one.
    uint64_t Serial() const { return m_nSerial; }
    // The program clock's monotonic time (IClock::MonotonicMs) at the picture's arrival.
    int64_t CaptureMs() const { return m_nCaptureMs; }

private:
    uint32_t m_nFormatSize;
    uint32_t m_nBitsSize;
    std::unique_ptr<uint8_t[]> m_pData; // filled at once, so never zeroed first
    uint64_t m_nSerial;
    int64_t m_nCaptureMs;
};

using FramePtr = std::shared_ptr<const CFrame>;

// A frame of a bare 40-byte header and nBitsSize pixel bytes (for the header's own
// pixels, FramePixelBytes); mostly for readers that build frames of their own.
FramePtr MakeFrame(const BITMAPINFOHEADER& info, const uint8_t* pBits, uint32_t nBitsSize,
                   uint64_t nSerial = 1, int64_t nCaptureMs = 0);

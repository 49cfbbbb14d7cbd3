#pragma once

#include "drivers/PixelBuffer.h"
#include "platform/Bitmap.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class CFramePool;

// A format block (a bitmap header, possibly followed by a colour table), shared by every
// frame of that format.
using FormatBlockPtr = std::shared_ptr<const std::vector<uint8_t>>;

// One captured picture in the Frame layout: the driver's format block, then the pixels,
// bottom row first. Made once by the capture side and never written again, so any number of
// readers share it.
class CFrame {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Copies the format block and the pixels (null pixels: zeros); for frames made by
    // readers rather than captured.
    CFrame(const void* pFormat, uint32_t nFormatSize, const uint8_t* pBits, uint32_t nBitsSize,
           uint64_t nSerial, TimePoint captured);
    // A captured picture: takes its pixels as they are, and gives them back to pPool (when
    // set) once the last reader lets the frame go. pFormat is at least a header long.
    CFrame(FormatBlockPtr pFormat, CPixelBuffer pixels, uint64_t nSerial, TimePoint captured,
           std::shared_ptr<CFramePool> pPool);
    ~CFrame();
    CFrame(const CFrame&) = delete;
    CFrame& operator=(const CFrame&) = delete;

    const BITMAPINFOHEADER& Info() const {
        return *reinterpret_cast<const BITMAPINFOHEADER*>(m_pFormat->data());
    }
    const uint8_t* FormatBlock() const { return m_pFormat->data(); }
    uint32_t FormatSize() const { return static_cast<uint32_t>(m_pFormat->size()); }
    const uint8_t* Bits() const { return m_pixels.Data(); }
    // The pixel bytes the frame holds; readers never read further.
    uint32_t BitsSize() const { return static_cast<uint32_t>(m_pixels.Size()); }
    // 1 for a source's first picture, one more for each later one.
    uint64_t Serial() const { return m_nSerial; }
    // When the device captured the picture (its own time where it tells one, such as a
    // webcam's buffer time or a network camera's time stamp, else the arrival), on the
    // monotonic clock the program's IClock keeps (IClock::MonotonicTime).
    TimePoint CaptureTime() const { return m_captured; }

private:
    FormatBlockPtr m_pFormat;
    CPixelBuffer m_pixels;
    uint64_t m_nSerial;
    TimePoint m_captured;
    std::shared_ptr<CFramePool> m_pPool;
};

using FramePtr = std::shared_ptr<const CFrame>;

// A frame of a bare 40-byte header and nBitsSize pixel bytes (for the header's own
// pixels, FramePixelBytes); mostly for readers that build frames of their own.
FramePtr MakeFrame(const BITMAPINFOHEADER& info, const uint8_t* pBits, uint32_t nBitsSize,
                   uint64_t nSerial = 1, CFrame::TimePoint captured = {});

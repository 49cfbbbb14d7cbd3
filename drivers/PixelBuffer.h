#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

// The pixel memory of one picture. A device writes its picture straight into it and the
// capture side publishes that memory as the frame's pixels, so a picture is never copied on
// its way; the capture side hands used buffers back to the devices, so a steady stream
// allocates nothing. Move-only.
class CPixelBuffer {
public:
    CPixelBuffer() = default;
    CPixelBuffer(CPixelBuffer&& other) noexcept;
    CPixelBuffer& operator=(CPixelBuffer&& other) noexcept;
    CPixelBuffer(const CPixelBuffer&) = delete;
    CPixelBuffer& operator=(const CPixelBuffer&) = delete;

    uint8_t* Data() { return m_pData.get(); }
    const uint8_t* Data() const { return m_pData.get(); }
    size_t Size() const { return m_nSize; }
    // Makes the buffer bytes long. Its memory is kept when it is large enough and not more
    // than twice that, so what it then holds is undefined: the writer fills all of it.
    void Resize(size_t bytes);

private:
    std::unique_ptr<uint8_t[]> m_pData;
    size_t m_nSize = 0;
    size_t m_nCapacity = 0;
};

// One picture a device delivered.
struct SDevicePicture {
    // On a grab: a spare buffer the device fills or exchanges for its own; afterwards the
    // picture's pixels, exactly its bytes long.
    CPixelBuffer pixels;
    // When the device captured the picture, on the monotonic clock; left at its default by
    // a device that does not know (the capture side then takes the arrival time).
    std::chrono::steady_clock::time_point captured{};
};

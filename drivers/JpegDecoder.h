#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes camera JPEG pictures (MJPEG frames) with libjpeg-turbo straight into the Frame
// layout: bottom row first, packed rows, 24-bit BGR or 16-bit x555. Owns its decoder
// handle; one picture at a time.
class CJpegDecoder {
public:
    CJpegDecoder();
    ~CJpegDecoder();
    CJpegDecoder(const CJpegDecoder&) = delete;
    CJpegDecoder& operator=(const CJpegDecoder&) = delete;

    // Decodes a width x height picture into out (width x height x bitCount / 8 bytes);
    // false for data that is no JPEG of that size.
    bool DecodeBottomUp(const uint8_t* jpeg, size_t size, int32_t width, int32_t height,
                        int bitCount, uint8_t* out);

private:
    void* m_hDecoder;
    std::vector<uint8_t> m_aScratch; // the 24-bit picture of a 16-bit frame
};

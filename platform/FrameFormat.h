#pragma once

#include "platform/Bitmap.h"

#include <cstdint>

// Helpers for the Frame layout every capture driver delivers: bottom row first, packed
// rows, 24-bit blue-green-red or 16-bit little-endian x555 (blue in bits 0-4).

// The uncompressed 40-byte format block of a width x height x bitCount picture.
BITMAPINFOHEADER MakeFrameHeader(int32_t width, int32_t height, int bitCount);
// The header at the start of a format block of size bytes; false when it is shorter.
bool ReadFrameHeader(const void* block, uint32_t size, BITMAPINFOHEADER& header);
// An uncompressed 16- or 24-bit format of 1..maxSide pixels a side: what the layer delivers.
bool IsDeliverableFormat(int32_t width, int32_t height, int bitCount, uint32_t compression,
                         int32_t maxSide);
// biWidth x biHeight x biBitCount / 8 in integers; 0 for negative dimensions.
uint32_t FramePixelBytes(const BITMAPINFOHEADER& header);

inline uint16_t PackX555(uint8_t blue, uint8_t green, uint8_t red) {
    return static_cast<uint16_t>(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
}

// Stores one pixel at dst in the layout of bitCount (16 or 24).
inline void StorePixel(uint8_t* dst, int bitCount, uint8_t blue, uint8_t green, uint8_t red) {
    if (bitCount == 24) {
        dst[0] = blue;
        dst[1] = green;
        dst[2] = red;
    } else {
        const uint16_t word = PackX555(blue, green, red);
        dst[0] = static_cast<uint8_t>(word & 0xFF);
        dst[1] = static_cast<uint8_t>(word >> 8);
    }
}

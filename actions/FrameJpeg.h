#pragma once

#include "platform/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes a frame in the layer's layout (bottom row first, packed rows, 24-bit BGR or
// 16-bit x555) as a baseline JPEG in memory, for pictures that leave the program at once
// (mail attachments, MQTT snapshots) rather than through the converter's files.
class CFrameJpeg {
public:
    static constexpr int Quality = 85;

    // False when the format is not one the layer delivers, bits holds fewer than
    // FramePixelBytes(info) bytes, or the encoder fails; jpeg is then empty.
    static bool Encode(const BITMAPINFOHEADER& info, const uint8_t* pBits, size_t nSize,
                       std::vector<uint8_t>& jpeg);
};

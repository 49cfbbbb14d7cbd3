#pragma once

#include "platform/Bitmap.h"
#include "platform/FrameFormat.h"

#include <cstdint>
#include <string>

// A 24-bit BMP file whose pixel (x, y from the top) is colour(x, y) as 0xRRGGBB.
inline std::string Bitmap(int width, int height, bool topDown, uint32_t (*colour)(int, int)) {
    const int stride = (width * 3 + 3) / 4 * 4;
    BITMAPFILEHEADER file{BitmapFileType, 0, 0, 0, 54};
    BITMAPINFOHEADER info = MakeFrameHeader(width, topDown ? -height : height, 24);
    std::string pixels(static_cast<size_t>(stride) * height, '\0');
    for (int y = 0; y < height; ++y) {
        const int row = topDown ? y : height - 1 - y;
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            char* p = pixels.data() + row * stride + x * 3;
            p[0] = static_cast<char>(c & 0xFF);
            p[1] = static_cast<char>(c >> 8 & 0xFF);
            p[2] = static_cast<char>(c >> 16 & 0xFF);
        }
    }
    file.bfSize = static_cast<uint32_t>(54 + pixels.size());
    return std::string(reinterpret_cast<const char*>(&file), sizeof file) +
           std::string(reinterpret_cast<const char*>(&info), sizeof info) + pixels;
}

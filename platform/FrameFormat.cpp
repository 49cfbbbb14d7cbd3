#include "platform/FrameFormat.h"

#include <cstring>

BITMAPINFOHEADER MakeFrameHeader(int32_t width, int32_t height, int bitCount) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(bitCount);
    header.biCompression = BI_RGB;
    header.biSizeImage = FramePixelBytes(header);
    return header;
}

uint32_t FramePixelBytes(const BITMAPINFOHEADER& header) {
    if (header.biWidth <= 0 || header.biHeight <= 0) {
        return 0;
    }
    const uint64_t bytes = static_cast<uint64_t>(header.biWidth) * header.biBitCount *
                           static_cast<uint64_t>(header.biHeight) / 8;
    return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

bool ReadFrameHeader(const void* block, uint32_t size, BITMAPINFOHEADER& header) {
    if (block == nullptr || size < sizeof(BITMAPINFOHEADER)) {
        return false;
    }
    std::memcpy(&header, block, sizeof header);
    return true;
}

bool IsDeliverableFormat(int32_t width, int32_t height, int bitCount, uint32_t compression,
                         int32_t maxSide) {
    return compression == BI_RGB && (bitCount == 16 || bitCount == 24) && width >= 1 &&
           height >= 1 && width <= maxSide && height <= maxSide;
}

#include "tools/jcv/BitmapReader.h"

#include <cstddef>

namespace {

constexpr size_t FileHeaderSize = 14;
constexpr size_t MinInfoSize = 40;

uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Read16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

bool ParseBitmap(const std::vector<uint8_t>& file, CBitmapPicture& picture) {
    if (file.size() < FileHeaderSize + MinInfoSize || file[0] != 'B' || file[1] != 'M') {
        return false;
    }
    const uint8_t* info = file.data() + FileHeaderSize;
    const uint64_t offBits = Read32(file.data() + 10);
    const uint32_t infoSize = Read32(info);
    const int32_t width = static_cast<int32_t>(Read32(info + 4));
    const int32_t height = static_cast<int32_t>(Read32(info + 8));
    const uint16_t planes = Read16(info + 12);
    const uint16_t bitCount = Read16(info + 14);
    const uint32_t compression = Read32(info + 16);
    if (infoSize < MinInfoSize || planes != 1 || bitCount != 24 || compression != 0) {
        return false;
    }
    if (width <= 0 || width > MaxDimension || height == 0 || height < -MaxDimension ||
        height > MaxDimension) {
        return false;
    }
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -int64_t(height) : height);
    const uint64_t pitch = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t(3);
    if (offBits < FileHeaderSize + infoSize || offBits > file.size() ||
        file.size() - offBits < pitch * rows) {
        return false;
    }
    picture.pRows = file.data() + offBits;
    picture.width = width;
    picture.height = static_cast<int>(rows);
    picture.pitch = static_cast<int>(pitch);
    picture.bottomUp = height > 0;
    return true;
}

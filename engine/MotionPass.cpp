#include "engine/MotionPass.h"

#include "engine/PixelPass.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t ChunkBits = 64;
constexpr double Percent = 100.0;
constexpr const char* MaskKey = "mask";

// Bits q .. q + 63 of a map of the given size in bytes; bits outside it read as 0.
uint64_t BitsAt(const uint8_t* map, uint32_t bytes, int64_t q) {
    if (q >= 0 && uint64_t(q) / 8 + sizeof(uint64_t) + 1 <= bytes) {
        uint64_t low = 0;
        std::memcpy(&low, map + q / 8, sizeof low);
        const unsigned shift = unsigned(q % 8);
        return shift == 0 ? low : low >> shift | uint64_t(map[q / 8 + 8]) << (ChunkBits - shift);
    }
    uint64_t bits = 0;
    for (uint32_t i = 0; i < ChunkBits; ++i) {
        const int64_t b = q + int64_t(i);
        if (b >= 0 && b < int64_t(bytes) * 8 && (map[b / 8] >> (b % 8) & 1) != 0) {
            bits |= uint64_t(1) << i;
        }
    }
    return bits;
}

} // namespace

uint32_t CountWithChangedNeighbour(const uint8_t* pChanged, uint32_t width, uint32_t pixels) {
    if (width == 0) {
        width = pixels;
    }
    const uint32_t bytes = ChangedMapBytes(pixels);
    const uint32_t rows = width == 0 ? 0 : (pixels + width - 1) / width;
    uint32_t count = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        const int64_t rowStart = int64_t(y) * width;
        for (uint32_t x = 0; x < width; x += ChunkBits) {
            const int64_t q = rowStart + x;
            const uint32_t inRow = std::min(ChunkBits, width - x);
            const uint64_t valid = inRow == ChunkBits ? ~uint64_t(0) : (uint64_t(1) << inRow) - 1;
            const uint64_t centre = BitsAt(pChanged, bytes, q) & valid;
            if (centre == 0) {
                continue;
            }
            // Left neighbours of the row's first pixel and right ones of its last pixel
            // would belong to other rows.
            const uint64_t leftOk = x == 0 ? ~uint64_t(1) : ~uint64_t(0);
            const uint64_t rightOk =
                width - x <= ChunkBits ? ~(uint64_t(1) << (width - 1 - x)) : ~uint64_t(0);
            const auto rowAt = [&](int64_t at) {
                return (BitsAt(pChanged, bytes, at - 1) & leftOk) | BitsAt(pChanged, bytes, at) |
                       (BitsAt(pChanged, bytes, at + 1) & rightOk);
            };
            uint64_t near = (BitsAt(pChanged, bytes, q - 1) & leftOk) |
                            (BitsAt(pChanged, bytes, q + 1) & rightOk);
            if (y > 0) {
                near |= rowAt(q - width);
            }
            if (y + 1 < rows) {
                near |= rowAt(q + width);
            }
            count += uint32_t(std::popcount(centre & near));
        }
    }
    return count;
}

CPassResult CMotionPass::Run(const CCameraSettings& settings, const BITMAPINFOHEADER& info,
                             uint8_t* pWork, uint8_t* pReference, uint32_t nBytes) {
    m_nBytesPerPixel = info.biBitCount / 8u;
    const uint32_t pixels = m_nBytesPerPixel == 0 ? 0 : nBytes / m_nBytesPerPixel;
    const uint32_t width = info.biWidth > 0 ? uint32_t(info.biWidth) : 0;
    const int32_t height = info.biHeight < 0 ? -info.biHeight : info.biHeight;

    m_mask.Update(settings.Extension(MaskKey), int32_t(width), height, pixels);
    CPassMaps maps;
    maps.pCounted = m_mask.Counted();
    const bool bSegmentation = settings.m_bImageSegmentation == 1;
    if (bSegmentation) {
        m_aChanged.resize(ChangedMapBytes(pixels));
        maps.pChanged = m_aChanged.data();
    }
    CPassResult pass =
        RunPixelPassUpdating(settings, info.biBitCount, pWork, pReference, nBytes, maps);
    if (bSegmentation) {
        pass.nChanged = CountWithChangedNeighbour(maps.pChanged, width, pixels);
    }
    m_nChanged = pass.nChanged;
    m_nCountedBytes =
        info.biSizeImage - std::min(info.biSizeImage, m_mask.MaskedPixels() * m_nBytesPerPixel);
    return pass;
}

bool CMotionPass::AboveLevel(int32_t level) const {
    const uint32_t limited = uint32_t(LimitSetting(level, MaxDetectionLevel));
    return m_nBytesPerPixel * m_nChanged > limited * m_nCountedBytes / 100u;
}

double CMotionPass::ChangedPercent() const {
    if (m_nCountedBytes == 0) {
        return 0.0;
    }
    return Percent * double(m_nBytesPerPixel) * double(m_nChanged) / double(m_nCountedBytes);
}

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

// Copies one row of a linear pixel map into whole words, bit 0 of word 0 its first pixel;
// bits past the row's end are 0.
void ExtractRow(const uint8_t* map, uint32_t bytes, uint64_t rowStart, uint32_t width,
                uint64_t* row) {
    for (uint32_t x = 0, k = 0; x < width; x += ChunkBits, ++k) {
        const uint32_t n = std::min(ChunkBits, width - x);
        const uint64_t valid = n == ChunkBits ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
        row[k] = BitsAt(map, bytes, int64_t(rowStart + x)) & valid;
    }
}

} // namespace

uint32_t CountWithChangedNeighbour(const uint8_t* pChanged, uint32_t width, uint32_t pixels,
                                   CPixelBox* pBox) {
    if (pBox != nullptr) {
        *pBox = {};
    }
    if (width == 0) {
        width = pixels;
    }
    if (pixels == 0) {
        return 0;
    }
    const uint32_t bytes = ChangedMapBytes(pixels);
    const uint32_t rows = (pixels + width - 1) / width;
    const uint32_t words = (width + ChunkBits - 1) / ChunkBits;
    // Three rows (above, this, below) of whole words, each with a zero word on either side,
    // so a neighbour across a word needs no test and none lies past a row's end. Kept per
    // thread: no allocation per tick.
    const size_t stride = words + 2;
    thread_local std::vector<uint64_t> scratch;
    scratch.assign(3 * stride, 0);
    uint64_t* above = scratch.data() + 1;
    uint64_t* row = above + stride;
    uint64_t* below = row + stride;
    ExtractRow(pChanged, bytes, 0, width, row);
    uint32_t count = 0;
    uint32_t boxLeft = UINT32_MAX;
    uint32_t boxRight = 0;
    uint32_t boxTop = UINT32_MAX;
    uint32_t boxBottom = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        if (y + 1 < rows) {
            ExtractRow(pChanged, bytes, uint64_t(y + 1) * width, width, below);
        } else {
            std::fill(below, below + words, 0);
        }
        for (uint32_t k = 0; k < words; ++k) {
            if (row[k] == 0) {
                continue;
            }
            // A column of three pixels holds a change: its neighbours to the left and right.
            const uint64_t* up = above + k;
            const uint64_t* at = row + k;
            const uint64_t* down = below + k;
            const uint64_t left = up[-1] | at[-1] | down[-1];
            const uint64_t column = up[0] | at[0] | down[0];
            const uint64_t right = up[1] | at[1] | down[1];
            const uint64_t near = up[0] | down[0] | column << 1 | left >> (ChunkBits - 1) |
                                  column >> 1 | right << (ChunkBits - 1);
            const uint64_t kept = row[k] & near;
            if (kept == 0) {
                continue;
            }
            count += uint32_t(std::popcount(kept));
            const uint32_t first = k * ChunkBits;
            boxLeft = std::min(boxLeft, first + uint32_t(std::countr_zero(kept)));
            boxRight = std::max(boxRight, first + ChunkBits - 1 - uint32_t(std::countl_zero(kept)));
            boxTop = std::min(boxTop, y);
            boxBottom = y;
        }
        std::swap(above, row);
        std::swap(row, below);
    }
    if (pBox != nullptr && count != 0) {
        *pBox = {int32_t(boxLeft), int32_t(boxTop), int32_t(boxRight - boxLeft + 1),
                 int32_t(boxBottom - boxTop + 1)};
    }
    return count;
}

CPixelBox ShownBox(const CPixelBox& stored, const BITMAPINFOHEADER& info) {
    if (stored.Empty() || info.biHeight < 0) {
        return stored;
    }
    CPixelBox shown = stored;
    shown.nY = info.biHeight - (stored.nY + stored.nHeight);
    return shown;
}

const uint8_t* CMotionPass::MaskMap(const CCameraSettings& settings, const BITMAPINFOHEADER& info,
                                    uint32_t nBytes) {
    const uint32_t bytesPerPixel = info.biBitCount / 8u;
    const uint32_t pixels = bytesPerPixel == 0 ? 0 : nBytes / bytesPerPixel;
    const int32_t width = info.biWidth > 0 ? info.biWidth : 0;
    const int32_t height = info.biHeight < 0 ? -info.biHeight : info.biHeight;
    m_mask.Update(settings.Extension(MaskKey), width, height, pixels);
    return m_mask.Counted();
}

CPassResult CMotionPass::Run(const CCameraSettings& settings, const BITMAPINFOHEADER& info,
                             uint8_t* pWork, uint8_t* pReference, uint32_t nBytes,
                             const uint8_t* pCounted) {
    m_nBytesPerPixel = info.biBitCount / 8u;
    const uint32_t pixels = m_nBytesPerPixel == 0 ? 0 : nBytes / m_nBytesPerPixel;
    const uint32_t width = info.biWidth > 0 ? uint32_t(info.biWidth) : 0;

    CPassMaps maps;
    maps.pCounted = MaskMap(settings, info, nBytes);
    uint32_t uncounted = m_mask.MaskedPixels();
    if (pCounted != nullptr) {
        // Both maps leave pixels out: a pixel counts when both let it.
        const uint32_t bytes = ChangedMapBytes(pixels);
        m_aCounted.assign(pCounted, pCounted + bytes);
        if (maps.pCounted != nullptr) {
            for (uint32_t i = 0; i < bytes; ++i) {
                m_aCounted[i] &= maps.pCounted[i];
            }
        }
        // Bits past the last pixel are not pixels.
        if (pixels % 8 != 0) {
            m_aCounted[bytes - 1] &= uint8_t((1u << (pixels % 8)) - 1);
        }
        uint32_t counted = 0;
        for (const uint8_t b : m_aCounted) {
            counted += uint32_t(std::popcount(b));
        }
        uncounted = pixels - counted;
        maps.pCounted = m_aCounted.data();
    }
    const bool bSegmentation = settings.m_bImageSegmentation == 1;
    if (bSegmentation || m_bChangedMap) {
        m_aChanged.resize(ChangedMapBytes(pixels));
        maps.pChanged = m_aChanged.data();
    }
    if (!bSegmentation && m_bBox) {
        maps.nBoxWidth = width;
    }
    CPassResult pass =
        RunPixelPassUpdating(settings, info.biBitCount, pWork, pReference, nBytes, maps);
    if (bSegmentation) {
        pass.nChanged =
            CountWithChangedNeighbour(maps.pChanged, width, pixels, m_bBox ? &pass.box : nullptr);
    }
    m_bMapValid = maps.pChanged != nullptr;
    m_mapInfo = info;
    m_nMapPixels = pixels;
    m_box = m_bBox ? ShownBox(pass.box, info) : CPixelBox{};
    m_nChanged = pass.nChanged;
    m_nCountedBytes = info.biSizeImage - std::min(info.biSizeImage, uncounted * m_nBytesPerPixel);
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

void CMotionPass::SetExtras(bool bBox, bool bChangedMap) {
    m_bBox = bBox;
    m_bChangedMap = bChangedMap;
}

std::vector<CPixelBox> CMotionPass::Clusters() const {
    const uint32_t width = m_mapInfo.biWidth > 0 ? uint32_t(m_mapInfo.biWidth) : 0;
    if (!m_bMapValid || width == 0 || m_nMapPixels == 0 || m_nChanged == 0) {
        return {};
    }
    const uint32_t rows = m_nMapPixels / width;
    const uint32_t columns = (width + ClusterCellSize - 1) / ClusterCellSize;
    const uint32_t cellRows = (rows + ClusterCellSize - 1) / ClusterCellSize;
    const uint32_t bytes = ChangedMapBytes(m_nMapPixels);
    // Changed pixels per cell, cells in stored rows.
    std::vector<uint32_t> counts(size_t(columns) * cellRows, 0);
    const uint32_t words = (width + ChunkBits - 1) / ChunkBits;
    std::vector<uint64_t> row(words);
    for (uint32_t y = 0; y < rows; ++y) {
        ExtractRow(m_aChanged.data(), bytes, uint64_t(y) * width, width, row.data());
        uint32_t* cells = &counts[size_t(y / ClusterCellSize) * columns];
        for (uint32_t k = 0; k < words; ++k) {
            for (uint64_t bits = row[k]; bits != 0; bits &= bits - 1) {
                const uint32_t x = k * ChunkBits + uint32_t(std::countr_zero(bits));
                ++cells[x / ClusterCellSize];
            }
        }
    }
    // Cells that touch (corners too) make one cluster.
    struct CCluster {
        uint32_t nPixels = 0;
        uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    };
    std::vector<CCluster> clusters;
    std::vector<uint8_t> seen(counts.size(), 0);
    std::vector<uint32_t> stack;
    for (uint32_t start = 0; start < counts.size(); ++start) {
        if (seen[start] != 0 || counts[start] < ClusterMinPixels) {
            continue;
        }
        CCluster cluster;
        seen[start] = 1;
        stack.assign(1, start);
        while (!stack.empty()) {
            const uint32_t cell = stack.back();
            stack.pop_back();
            const uint32_t cx = cell % columns;
            const uint32_t cy = cell / columns;
            cluster.nPixels += counts[cell];
            cluster.x0 = std::min(cluster.x0, cx);
            cluster.x1 = std::max(cluster.x1, cx);
            cluster.y0 = std::min(cluster.y0, cy);
            cluster.y1 = std::max(cluster.y1, cy);
            for (uint32_t ny = cy == 0 ? 0 : cy - 1; ny <= std::min(cy + 1, cellRows - 1); ++ny) {
                for (uint32_t nx = cx == 0 ? 0 : cx - 1; nx <= std::min(cx + 1, columns - 1);
                     ++nx) {
                    const uint32_t next = ny * columns + nx;
                    if (seen[next] == 0 && counts[next] >= ClusterMinPixels) {
                        seen[next] = 1;
                        stack.push_back(next);
                    }
                }
            }
        }
        clusters.push_back(cluster);
    }
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const CCluster& a, const CCluster& b) { return a.nPixels > b.nPixels; });
    std::vector<CPixelBox> boxes;
    boxes.reserve(clusters.size());
    for (const CCluster& c : clusters) {
        const uint32_t x0 = c.x0 * ClusterCellSize;
        const uint32_t y0 = c.y0 * ClusterCellSize;
        const uint32_t x1 = std::min(width, (c.x1 + 1) * ClusterCellSize);
        const uint32_t y1 = std::min(rows, (c.y1 + 1) * ClusterCellSize);
        boxes.push_back(
            ShownBox({int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)}, m_mapInfo));
    }
    return boxes;
}

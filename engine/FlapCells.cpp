#include "engine/FlapCells.h"

#include "engine/PixelPass.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

constexpr uint16_t WindowMask = (1u << FlapWindowTicks) - 1;
constexpr uint32_t Mask5 = 31;

// Whether any component of the two pixels moved by more than threshold, compared as stored
// (5-bit components for 16-bit pixels), as the unfiltered pass would.
bool PixelChanged(int bytesPerPixel, const uint8_t* a, const uint8_t* b, int32_t threshold) {
    if (bytesPerPixel == 3) {
        return std::abs(a[0] - b[0]) > threshold || std::abs(a[1] - b[1]) > threshold ||
               std::abs(a[2] - b[2]) > threshold;
    }
    const uint32_t wa = uint32_t(a[0]) | uint32_t(a[1]) << 8;
    const uint32_t wb = uint32_t(b[0]) | uint32_t(b[1]) << 8;
    for (int shift = 0; shift <= 10; shift += 5) {
        if (std::abs(int(wa >> shift & Mask5) - int(wb >> shift & Mask5)) > threshold) {
            return true;
        }
    }
    return false;
}

} // namespace

void CFlapCells::Resize(int32_t columns, int32_t rows) {
    if (columns == m_nColumns && rows == m_nRows) {
        return;
    }
    m_nColumns = columns;
    m_nRows = rows;
    m_aCells.assign(size_t(std::max(columns, 0)) * size_t(std::max(rows, 0)), CCell{});
    m_bMapStale = true;
}

const CFlapCells::CCell* CFlapCells::At(int32_t column, int32_t row) const {
    if (column < 0 || row < 0 || column >= m_nColumns || row >= m_nRows) {
        return nullptr;
    }
    return &m_aCells[size_t(row) * size_t(m_nColumns) + size_t(column)];
}

bool CFlapCells::Flapping(int32_t column, int32_t row) const {
    const CCell* cell = At(column, row);
    return cell != nullptr && cell->bFlapping;
}

bool CFlapCells::LeftOut(int32_t column, int32_t row) const {
    const CCell* cell = At(column, row);
    return cell != nullptr && cell->bLeftOut;
}

void CFlapCells::Update(const BITMAPINFOHEADER& info, const uint8_t* pCurrent,
                        const uint8_t* pReference, uint32_t nBytes, int32_t threshold,
                        int64_t nowMs, int64_t flapMs) {
    const int bytesPerPixel = info.biBitCount == 24 ? 3 : info.biBitCount == 16 ? 2 : 0;
    const int32_t width = std::max(info.biWidth, 0);
    const int32_t height = std::abs(info.biHeight);
    const uint32_t pixels = bytesPerPixel == 0 ? 0 : nBytes / uint32_t(bytesPerPixel);
    if (width != m_nWidth || height != m_nHeight || pixels != m_nPixels ||
        (info.biHeight > 0) != m_bBottomUp) {
        m_nWidth = width;
        m_nHeight = height;
        m_nPixels = pixels;
        m_bBottomUp = info.biHeight > 0;
        m_bMapStale = true;
    }
    const int32_t columns = (width + CellSize - 1) / CellSize;
    const int32_t rows = (height + CellSize - 1) / CellSize;
    m_aChanged.assign(size_t(columns) * size_t(rows), 0);
    for (int32_t row = 0; row < rows && bytesPerPixel != 0; ++row) {
        for (int32_t column = 0; column < columns; ++column) {
            int32_t samples = 0;
            int32_t changed = 0;
            const int32_t y1 = std::min(height, (row + 1) * CellSize);
            const int32_t x1 = std::min(width, (column + 1) * CellSize);
            for (int32_t y = row * CellSize + SampleStep / 2; y < y1; y += SampleStep) {
                for (int32_t x = column * CellSize + SampleStep / 2; x < x1; x += SampleStep) {
                    const uint32_t p = uint32_t(y) * uint32_t(width) + uint32_t(x);
                    if (p >= pixels) {
                        continue;
                    }
                    const size_t at = size_t(p) * size_t(bytesPerPixel);
                    ++samples;
                    changed +=
                        PixelChanged(bytesPerPixel, pCurrent + at, pReference + at, threshold) ? 1
                                                                                               : 0;
                }
            }
            const int32_t needed = std::max(1, samples / CellChangedDivisor);
            m_aChanged[size_t(row) * size_t(columns) + size_t(column)] =
                samples > 0 && changed >= needed ? 1 : 0;
        }
    }
    Observe(m_aChanged, columns, rows, nowMs, flapMs);
}

void CFlapCells::Observe(const std::vector<uint8_t>& changed, int32_t columns, int32_t rows,
                         int64_t nowMs, int64_t flapMs) {
    Resize(columns, rows);
    for (size_t i = 0; i < m_aCells.size(); ++i) {
        CCell& cell = m_aCells[i];
        cell.nHistory =
            uint16_t((cell.nHistory << 1 | (i < changed.size() && changed[i] != 0)) & WindowMask);
    }
    const auto ticks = [](const CCell& cell) { return std::popcount(cell.nHistory); };
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t column = 0; column < columns; ++column) {
            CCell& cell = m_aCells[size_t(row) * size_t(columns) + size_t(column)];
            bool bFlaps = ticks(cell) >= FlapBusyTicks;
            for (int32_t dy = -1; dy <= 1 && bFlaps; ++dy) {
                for (int32_t dx = -1; dx <= 1 && bFlaps; ++dx) {
                    const CCell* near = At(column + dx, row + dy);
                    if (near != nullptr && near != &cell) {
                        const int n = ticks(*near);
                        bFlaps = n >= FlapBusyTicks || n <= FlapQuietTicks;
                    }
                }
            }
            if (bFlaps) {
                cell.nFlapUntil = std::max(cell.nFlapUntil, nowMs + flapMs);
            }
            cell.bFlapping = nowMs < cell.nFlapUntil;
        }
    }
    uint32_t leftOut = 0;
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t column = 0; column < columns; ++column) {
            CCell& cell = m_aCells[size_t(row) * size_t(columns) + size_t(column)];
            bool bLeftOut = cell.bFlapping;
            for (int32_t dy = -1; dy <= 1 && bLeftOut; ++dy) {
                for (int32_t dx = -1; dx <= 1 && bLeftOut; ++dx) {
                    const CCell* near = At(column + dx, row + dy);
                    bLeftOut = near == nullptr || near->bFlapping || (near->nHistory & 1) == 0;
                }
            }
            if (bLeftOut != cell.bLeftOut) {
                m_bMapStale = true;
            }
            cell.bLeftOut = bLeftOut;
            leftOut += bLeftOut ? 1u : 0u;
        }
    }
    m_nLeftOut = leftOut;
    if (m_bMapStale && m_nWidth > 0) {
        BuildMap();
    }
}

void CFlapCells::BuildMap() {
    m_bMapStale = false;
    m_aCounted.assign(ChangedMapBytes(m_nPixels), 0xFF);
    if (m_nLeftOut == 0) {
        return;
    }
    for (int32_t y = 0; y < m_nHeight; ++y) {
        const int32_t row = y / CellSize;
        for (int32_t column = 0; column < m_nColumns; ++column) {
            if (!LeftOut(column, row)) {
                continue;
            }
            const int32_t x1 = std::min(m_nWidth, (column + 1) * CellSize);
            for (int32_t x = column * CellSize; x < x1; ++x) {
                const uint32_t p = uint32_t(y) * uint32_t(m_nWidth) + uint32_t(x);
                if (p < m_nPixels) {
                    m_aCounted[p / 8] = uint8_t(m_aCounted[p / 8] & ~(1u << (p % 8)));
                }
            }
        }
    }
}

std::vector<CMaskRect> CFlapCells::ShownCells() const {
    std::vector<CMaskRect> cells;
    const int32_t cellWidth = CellSize;
    for (int32_t row = 0; row < m_nRows; ++row) {
        for (int32_t column = 0; column < m_nColumns; ++column) {
            if (!LeftOut(column, row)) {
                continue;
            }
            const int32_t x0 = column * cellWidth;
            const int32_t x1 = m_nWidth > 0 ? std::min(m_nWidth, x0 + cellWidth) : x0 + cellWidth;
            const int32_t y0 = row * CellSize;
            const int32_t y1 = m_nHeight > 0 ? std::min(m_nHeight, y0 + CellSize) : y0 + CellSize;
            if (m_bBottomUp && m_nHeight > 0) {
                cells.push_back({x0, m_nHeight - y1, x1, m_nHeight - y0});
            } else {
                cells.push_back({x0, y0, x1, y1});
            }
        }
    }
    return cells;
}

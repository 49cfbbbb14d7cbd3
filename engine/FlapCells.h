#pragma once

#include "engine/DetectionMask.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <vector>

// Flapping regions: leaves, rain on the lens, a spider web under infrared light change a
// small part of the picture in tick after tick while the scene around it stays still. The
// frame is cut into cells of CellSize pixels; a cell that changed in at least FlapBusyTicks
// of the last FlapWindowTicks ticks while none of its neighbours moved now and then (each is
// either as busy or changed in at most FlapQuietTicks of them) flaps, and stops counting
// until flap_time after it last did. A flapping cell still counts on a tick when a cell next to
// it that does not flap changes: a change that crosses into still cells is never hidden.
class CFlapCells {
public:
    // One tick, before the pass, while the reference still holds the last frame: observes
    // which cells changed (pixels on a grid of every SampleStep-th column and row, any
    // component moved by more than threshold) and decides which cells count. nowMs is a
    // steady clock; flapMs the camera's flap_time.
    void Update(const BITMAPINFOHEADER& info, const uint8_t* pCurrent, const uint8_t* pReference,
                uint32_t nBytes, int32_t threshold, int64_t nowMs, int64_t flapMs);
    // The same from the cells' own changes (one per cell, stored rows, row 0 first), on a grid
    // of columns x rows cells; a grid of another size starts over.
    void Observe(const std::vector<uint8_t>& changed, int32_t columns, int32_t rows, int64_t nowMs,
                 int64_t flapMs);

    // The counted-pixel map of the tick (see CPassMaps) for the frame and nBytes of the last
    // Update, for CMotionPass::Run: null when every cell counts.
    const uint8_t* Counted() const {
        return m_nLeftOut == 0 || m_aCounted.empty() ? nullptr : m_aCounted.data();
    }
    // Whether the cell at column, row (stored rows) flaps, and whether it is left out this tick.
    bool Flapping(int32_t column, int32_t row) const;
    bool LeftOut(int32_t column, int32_t row) const;
    // The cells left out this tick, in picture coordinates as shown, for the preview.
    std::vector<CMaskRect> ShownCells() const;

    int32_t Columns() const { return m_nColumns; }
    int32_t Rows() const { return m_nRows; }

private:
    struct CCell {
        uint16_t nHistory = 0; // bit 0: changed this tick, bit k: k ticks ago
        int64_t nFlapUntil = 0;
        bool bFlapping = false;
        bool bLeftOut = false;
    };

    void Resize(int32_t columns, int32_t rows);
    void BuildMap();
    const CCell* At(int32_t column, int32_t row) const;

    std::vector<CCell> m_aCells;
    int32_t m_nColumns = 0;
    int32_t m_nRows = 0;
    // The pixels of the frame the map is for (zero: observed without a frame).
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    bool m_bBottomUp = true;
    uint32_t m_nPixels = 0;
    uint32_t m_nLeftOut = 0;
    bool m_bMapStale = true;
    std::vector<uint8_t> m_aChanged; // scratch: one entry per cell
    std::vector<uint8_t> m_aCounted;
};

constexpr int32_t CellSize = 32;
constexpr int32_t SampleStep = 4;
constexpr int FlapWindowTicks = 10;
constexpr int FlapBusyTicks = 7;
constexpr int FlapQuietTicks = 2;
// A cell changed on a tick when at least this share (1 / n) of its samples did.
constexpr int32_t CellChangedDivisor = 16;

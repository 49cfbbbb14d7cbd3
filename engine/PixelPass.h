#pragma once

#include "camera/CameraSettings.h"

#include <cstdint>

// A rectangle of pixels: columns nX .. nX + nWidth - 1, rows nY .. nY + nHeight - 1. Empty
// (all zero) when no pixel is in it.
struct CPixelBox {
    int32_t nX = 0;
    int32_t nY = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;

    bool Empty() const { return nWidth <= 0 || nHeight <= 0; }
    bool operator==(const CPixelBox&) const = default;
};

// What one pixel pass found: the changed pixels and the strongest change (colour mode).
struct CPassResult {
    uint32_t nChanged = 0;
    int32_t nStrongest = 0;
    uint32_t nStrongestOffset = 0;
    int32_t nRed = 0;
    int32_t nGreen = 0;
    int32_t nBlue = 0;
    // The smallest box holding every counted changed pixel, rows in stored order (row 0 holds
    // the first pixels of the buffer); only when the pass was given the row width.
    CPixelBox box;
};

// The camera's colour filter applied in place to nBytes of pixels of the given depth.
void FilterFrame(const CCameraSettings& settings, int bitCount, uint8_t* pBits, uint32_t nBytes);

// One pass over nBytes: filters the current pixels of pWork and the reference pixels of
// pReference, compares them and writes the filtered current pixels back into pWork.
CPassResult RunPixelPass(const CCameraSettings& settings, int bitCount, uint8_t* pWork,
                         const uint8_t* pReference, uint32_t nBytes);

// The ranges the settings pages commit. Values outside them can only come from a hand-edited
// camera file; the engine limits them to these ranges so that no product can overflow.
constexpr int32_t MaxFilterPercent = 200;
constexpr int32_t MaxMarginLevel = 100;
constexpr int32_t MaxDetectionLevel = 100;

// The filter divides by 100 twice (intensity, then colour percentage).
constexpr int32_t FilterDivisor = 100 * 100;

// v * weight / FilterDivisor == (v * FilterMultiplier(weight)) >> FilterShift for every
// v in 0..255 and weight in 0..MaxFilterPercent^2; the product fits 32 bits.
constexpr int FilterShift = 22;
uint32_t FilterMultiplier(int32_t weight);

int32_t LimitSetting(int32_t value, int32_t maximum);
// The margin threshold: how far a filtered value must move to count as changed.
int32_t MarginThreshold(const CCameraSettings& settings);

// Per-pixel bit maps of one pass, bit p (byte p / 8, bit p % 8) for pixel p in stored order.
struct CPassMaps {
    // Bit set: the pixel takes part in the count and the strongest change. Null: all do.
    const uint8_t* pCounted = nullptr;
    // Receives one bit per counted changed pixel (cleared by the pass first), at least
    // ChangedMapBytes(pixels) bytes. Null: no map is kept.
    uint8_t* pChanged = nullptr;
    // Pixels per row: the pass also yields the box of the counted changed pixels. 0: no box.
    uint32_t nBoxWidth = 0;

    bool Any() const { return pCounted != nullptr || pChanged != nullptr; }
};

// Bytes of a pixel bit map for the given number of pixels.
constexpr uint32_t ChangedMapBytes(uint32_t pixels) {
    return (pixels + 7) / 8;
}

// RunPixelPass followed by the reference update, in one sweep over the two buffers: the
// reference receives the current frame as it came (nBytes of the working buffer before
// filtering), so the next tick filters both frames by the same rule and two identical
// frames never differ, whatever the filter.
CPassResult RunPixelPassUpdating(const CCameraSettings& settings, int bitCount, uint8_t* pWork,
                                 uint8_t* pReference, uint32_t nBytes,
                                 const CPassMaps& maps = CPassMaps{});

// The vector code paths run where the processor has them; false runs the plain code alone
// (tests compare both against the same results).
void UseVectorPass(bool bUse);

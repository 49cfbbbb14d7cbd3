#pragma once

#include "camera/CameraSettings.h"
#include "engine/CameraEngine.h"

#include <cstdint>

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

// RunPixelPass followed by the reference update, in one sweep over the two buffers: the
// reference receives the current frame as it came (nBytes of the working buffer before
// filtering), so the next tick filters both frames by the same rule and two identical
// frames never differ, whatever the filter.
CPassResult RunPixelPassUpdating(const CCameraSettings& settings, int bitCount, uint8_t* pWork,
                                 uint8_t* pReference, uint32_t nBytes);

// The vector code paths run where the processor has them; false runs the plain code alone
// (tests compare both against the same results).
void UseVectorPass(bool bUse);

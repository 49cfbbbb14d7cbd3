#pragma once

#include <cstdint>
#include <vector>

// Lighting is not motion: a lamp, the sun behind a cloud or the camera's own exposure changes
// the brightness of the whole frame. The gate estimates that change as one gain between the
// reference and the current frame, scales the reference by it before the comparison, and calls
// a tick whose changed share stays above the camera's lighting share a lighting change.

// The gain that brings the reference's brightness to the current frame's: the median of the
// ratios of the two frames' brightness over a grid of counted pixels (pCounted as in
// CPassMaps; null: all count), so moving objects covering less than half of them do not move
// it. Pixels too dark to carry a ratio, or saturated in either frame, are left out; 1 when
// too few pixels remain. 16- or 24-bit pixels.
double EstimateGain(int bitCount, const uint8_t* pCurrent, const uint8_t* pReference,
                    uint32_t nBytes, const uint8_t* pCounted);

// Writes each component of nBytes of pixels times gain, rounded and limited to its range.
void ScalePixels(int bitCount, const uint8_t* pIn, uint8_t* pOut, uint32_t nBytes, double gain);

// Whether a tick whose compensated comparison still changed changedPercent of the counted
// pixels is a lighting change.
bool IsLightingChange(double changedPercent, int32_t sharePercent);

// Gains this close to 1 leave the reference as it is.
constexpr double GainDeadband = 0.02;
// A brightness change the gate made up for at least this much (a tenth) reads as a lighting
// change too, even when nothing was left after it.
constexpr double NoticeableLightingGain = 0.1;

// How a tick of a camera with the gate reads.
enum class ELightingTick {
    None,        // no lighting change
    Compensated, // the gate made up for a noticeable one and nothing above the level is left
    Change,      // still changed over more than the lighting share: never motion
};
ELightingTick JudgeLighting(double changedPercent, int32_t sharePercent, bool bAboveLevel,
                            double gain);

// The compensation of one camera, around its pixel pass:
//   pRef = gate.Compensate(...); pass over (work, pRef); gate.Finish(reference);
class CLightingGate {
public:
    // Before the pass: the reference the pass compares against and updates. When the
    // brightness moved, a copy of the camera's reference scaled to the current frame; else
    // the camera's own.
    uint8_t* Compensate(int bitCount, const uint8_t* pCurrent, std::vector<uint8_t>& reference,
                        uint32_t nBytes, const uint8_t* pCounted);
    // After the pass: the reference it updated becomes the camera's.
    void Finish(std::vector<uint8_t>& reference);

    // The gain of the last Compensate, 1 when the reference was used as it was.
    double Gain() const { return m_dGain; }

private:
    std::vector<uint8_t> m_aScaled;
    double m_dGain = 1.0;
    bool m_bScaled = false;
};

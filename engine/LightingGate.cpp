#include "engine/LightingGate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr int BytesPer24 = 3;
constexpr int BytesPer16 = 2;
constexpr uint32_t Mask5 = 31;
// About this many pixels are sampled, whatever the frame's size.
constexpr uint32_t SampleTarget = 16384;
// Too few usable samples leave the gain at 1.
constexpr uint32_t MinSamples = 64;
// Brightness as the sum of the three components on an 8-bit scale: below DarkSum a pixel's
// ratio is mostly noise; a component at or above Saturated no longer follows the light.
constexpr int DarkSum = 48;
constexpr int Saturated = 250;
// The ratios' histogram: log2 of the ratio in bins of 1/BinsPerOctave, over +-Octaves.
constexpr int BinsPerOctave = 256;
constexpr int Octaves = 3;
constexpr int BinCount = 2 * Octaves * BinsPerOctave + 1;
constexpr double Percent = 100.0;

struct CComponents {
    int b, g, r;
};

// Components on an 8-bit scale.
CComponents Pixel(int bitCount, const uint8_t* p) {
    if (bitCount == 24) {
        return {p[0], p[1], p[2]};
    }
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    const auto wide = [](uint32_t v) { return int(v << 3 | v >> 2); };
    return {wide(word & Mask5), wide(word >> 5 & Mask5), wide(word >> 10 & Mask5)};
}

bool Usable(const CComponents& c) {
    return c.b + c.g + c.r >= DarkSum && std::max({c.b, c.g, c.r}) < Saturated;
}

// log2 of a brightness sum (three 8-bit components) in histogram bins of 1/BinFraction, so a
// sample costs two look-ups instead of a logarithm; the difference of two, rounded to whole
// bins, is the bin of their ratio.
constexpr int MaxSum = 3 * 255;
constexpr int BinFractionBits = 8;
constexpr int BinFraction = 1 << BinFractionBits;
const std::array<int32_t, MaxSum + 1>& LogBins() {
    static const std::array<int32_t, MaxSum + 1> table = [] {
        std::array<int32_t, MaxSum + 1> bins{};
        for (int sum = 1; sum <= MaxSum; ++sum) {
            bins[size_t(sum)] =
                int32_t(std::lround(std::log2(double(sum)) * BinsPerOctave * BinFraction));
        }
        return bins;
    }();
    return table;
}

int BytesPerPixel(int bitCount) {
    return bitCount == 24 ? BytesPer24 : bitCount == 16 ? BytesPer16 : 0;
}

} // namespace

double EstimateGain(int bitCount, const uint8_t* pCurrent, const uint8_t* pReference,
                    uint32_t nBytes, const uint8_t* pCounted) {
    const int bytesPerPixel = BytesPerPixel(bitCount);
    if (bytesPerPixel == 0) {
        return 1.0;
    }
    const uint32_t pixels = nBytes / uint32_t(bytesPerPixel);
    // An odd step, so the grid does not follow the columns of a frame of even width.
    const uint32_t step = std::max<uint32_t>(1, pixels / SampleTarget) | 1;
    std::array<uint32_t, BinCount> histogram{};
    const std::array<int32_t, MaxSum + 1>& logBins = LogBins();
    uint32_t samples = 0;
    for (uint32_t p = 0; p < pixels; p += step) {
        if (pCounted != nullptr && (pCounted[p / 8] >> (p % 8) & 1) == 0) {
            continue;
        }
        const size_t at = size_t(p) * size_t(bytesPerPixel);
        const CComponents cur = Pixel(bitCount, pCurrent + at);
        const CComponents ref = Pixel(bitCount, pReference + at);
        if (!Usable(cur) || !Usable(ref)) {
            continue;
        }
        // Rounded to the nearest bin (an arithmetic shift floors negative values too).
        const int bin = (logBins[size_t(cur.b + cur.g + cur.r)] -
                         logBins[size_t(ref.b + ref.g + ref.r)] + BinFraction / 2) >>
                        BinFractionBits;
        ++histogram[size_t(std::clamp(bin, -Octaves * BinsPerOctave, Octaves * BinsPerOctave) +
                           Octaves * BinsPerOctave)];
        ++samples;
    }
    if (samples < MinSamples) {
        return 1.0;
    }
    uint32_t seen = 0;
    for (int bin = 0; bin < BinCount; ++bin) {
        seen += histogram[size_t(bin)];
        if (2 * seen >= samples) {
            return std::exp2(double(bin - Octaves * BinsPerOctave) / BinsPerOctave);
        }
    }
    return 1.0;
}

void ScalePixels(int bitCount, const uint8_t* pIn, uint8_t* pOut, uint32_t nBytes, double gain) {
    if (bitCount == 24) {
        std::array<uint8_t, 256> table{};
        for (int v = 0; v < 256; ++v) {
            table[size_t(v)] = uint8_t(std::clamp<long>(std::lround(v * gain), 0, 255));
        }
        const uint32_t end = nBytes - nBytes % BytesPer24;
        for (uint32_t i = 0; i < end; ++i) {
            pOut[i] = table[pIn[i]];
        }
        std::memcpy(pOut + end, pIn + end, nBytes - end);
    } else if (bitCount == 16) {
        std::array<uint32_t, 32> table{};
        for (uint32_t v = 0; v < 32; ++v) {
            table[v] = uint32_t(std::clamp<long>(std::lround(v * gain), 0, long(Mask5)));
        }
        const uint32_t end = nBytes - nBytes % BytesPer16;
        for (uint32_t i = 0; i < end; i += BytesPer16) {
            const uint32_t word = uint32_t(pIn[i]) | uint32_t(pIn[i + 1]) << 8;
            const uint32_t scaled = table[word & Mask5] | table[word >> 5 & Mask5] << 5 |
                                    table[word >> 10 & Mask5] << 10 | (word & 0x8000u);
            pOut[i] = uint8_t(scaled);
            pOut[i + 1] = uint8_t(scaled >> 8);
        }
        std::memcpy(pOut + end, pIn + end, nBytes - end);
    } else {
        std::memcpy(pOut, pIn, nBytes);
    }
}

bool IsLightingChange(double changedPercent, int32_t sharePercent) {
    return changedPercent > std::clamp(double(sharePercent), 0.0, Percent);
}

ELightingTick JudgeLighting(double changedPercent, int32_t sharePercent, bool bAboveLevel,
                            double gain) {
    if (IsLightingChange(changedPercent, sharePercent)) {
        return ELightingTick::Change;
    }
    return !bAboveLevel && std::abs(gain - 1.0) >= NoticeableLightingGain
               ? ELightingTick::Compensated
               : ELightingTick::None;
}

uint8_t* CLightingGate::Compensate(int bitCount, const uint8_t* pCurrent,
                                   std::vector<uint8_t>& reference, uint32_t nBytes,
                                   const uint8_t* pCounted) {
    nBytes = std::min<uint32_t>(nBytes, uint32_t(reference.size()));
    m_dGain = EstimateGain(bitCount, pCurrent, reference.data(), nBytes, pCounted);
    m_bScaled = std::abs(m_dGain - 1.0) >= GainDeadband;
    if (!m_bScaled) {
        m_dGain = 1.0;
        return reference.data();
    }
    // The bytes past nBytes stay as they were, so swapping the buffers changes only the pixels.
    m_aScaled.resize(reference.size());
    ScalePixels(bitCount, reference.data(), m_aScaled.data(), nBytes, m_dGain);
    std::copy(reference.begin() + nBytes, reference.end(), m_aScaled.begin() + nBytes);
    return m_aScaled.data();
}

void CLightingGate::Finish(std::vector<uint8_t>& reference) {
    if (m_bScaled) {
        reference.swap(m_aScaled);
        m_bScaled = false;
    }
}

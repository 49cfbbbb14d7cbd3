#include "engine/NightProfile.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t SampleTarget = 16384;
constexpr uint32_t Mask5 = 31;
constexpr double Percent = 100.0;

} // namespace

double GreyShare(int bitCount, const uint8_t* pBits, uint32_t nBytes) {
    const uint32_t bytesPerPixel = bitCount == 24 ? 3 : bitCount == 16 ? 2 : 0;
    const uint32_t pixels = bytesPerPixel == 0 ? 0 : nBytes / bytesPerPixel;
    if (pixels == 0) {
        return 0.0;
    }
    const uint32_t step = std::max<uint32_t>(1, pixels / SampleTarget) | 1;
    uint32_t samples = 0;
    uint32_t grey = 0;
    for (uint32_t p = 0; p < pixels; p += step) {
        const uint8_t* at = pBits + size_t(p) * bytesPerPixel;
        int b = at[0];
        int g = at[1];
        int r = at[2 % bytesPerPixel];
        if (bitCount == 16) {
            const uint32_t word = uint32_t(at[0]) | uint32_t(at[1]) << 8;
            b = int(word & Mask5) << 3;
            g = int(word >> 5 & Mask5) << 3;
            r = int(word >> 10 & Mask5) << 3;
        }
        ++samples;
        grey += std::max({b, g, r}) - std::min({b, g, r}) <= GreyChroma ? 1u : 0u;
    }
    return Percent * double(grey) / double(samples);
}

ENightSwitch CNightProfile::Update(double greyPercent, int64_t nowMs) {
    const EKind kind = greyPercent >= GreyTickPercent     ? EKind::Grey
                       : greyPercent <= ColourTickPercent ? EKind::Colour
                                                          : EKind::Between;
    m_bJumped = ((m_eLast == EKind::Grey && kind == EKind::Colour) ||
                 (m_eLast == EKind::Colour && kind == EKind::Grey)) &&
                std::abs(greyPercent - m_dLastPercent) >= JumpPercent;
    m_eLast = kind;
    m_dLastPercent = greyPercent;
    const EKind other = m_bNight ? EKind::Colour : EKind::Grey;
    if (kind != other) {
        m_bStreak = false;
        return ENightSwitch::None;
    }
    if (!m_bStreak) {
        m_bStreak = true;
        m_nStreakStart = nowMs;
    }
    if (nowMs - m_nStreakStart < NightSwitchMs) {
        return ENightSwitch::None;
    }
    m_bStreak = false;
    m_bNight = !m_bNight;
    return m_bNight ? ENightSwitch::ToNight : ENightSwitch::ToDay;
}

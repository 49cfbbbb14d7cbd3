#pragma once

#include <cstdint>

// The share of a frame's pixels that are grey: an infrared camera at night sends frames whose
// three components nearly agree everywhere. Sampled on a grid of about 16384 pixels; 16- or
// 24-bit pixels, 0 for a frame without pixels.
double GreyShare(int bitCount, const uint8_t* pBits, uint32_t nBytes);

// What a tick changed of the camera's profile.
enum class ENightSwitch {
    None,
    ToNight, // the frames have been grey long enough: the night margin and level apply
    ToDay,   // colour came back for long enough: the camera's own margin and level apply
};

// Decides, tick by tick, whether a camera sees the night (grey frames) or the day. A tick is
// grey when at least GreyTickPercent of its pixels are grey, colour when at most
// ColourTickPercent are; between the two a tick keeps the profile as it is. The profile
// switches once the other kind of tick has lasted SwitchMs without a break, so a grey scene
// by day or one colourful car by night does not switch it.
class CNightProfile {
public:
    // One tick's grey share (0..100) at nowMs (a steady clock).
    ENightSwitch Update(double greyPercent, int64_t nowMs);

    bool Night() const { return m_bNight; }
    // Whether this tick's frame turned from colour to grey or back at once, its grey share
    // moving by JumpPercent or more (an infrared filter switching): its change against the
    // reference is the switch, not motion.
    bool Jumped() const { return m_bJumped; }

private:
    enum class EKind { Unknown, Grey, Between, Colour };

    bool m_bNight = false;
    bool m_bJumped = false;
    EKind m_eLast = EKind::Unknown;
    double m_dLastPercent = 0.0;
    bool m_bStreak = false; // ticks of the other profile's kind since m_nStreakStart
    int64_t m_nStreakStart = 0;
};

constexpr double GreyTickPercent = 90.0;
constexpr double ColourTickPercent = 70.0;
constexpr int64_t NightSwitchMs = 3000;
constexpr double JumpPercent = 50.0;
// A pixel is grey when its components lie within this many levels (8-bit scale) of each other.
constexpr int GreyChroma = 12;

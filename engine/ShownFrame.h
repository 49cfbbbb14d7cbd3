#pragma once

#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

// A camera's last processed (filtered) frame as its window shows it: the format block and
// the pixels, bottom row first. Made by the camera's worker once per tick and never written
// again, so the window paints it while the worker goes on.
struct CShownFrame {
    BITMAPINFOHEADER info{};
    std::vector<uint8_t> bits;
    // The tick's readout: the share of counted pixels that changed, the detection level it
    // was held against (percent), and whether the tick counted as motion (above the level
    // with motion detection on).
    double dChangedPercent = 0.0;
    int32_t nDetectionLevel = 0;
    bool bMotion = false;
    // The tick was a lighting change (lighting=1): no motion whatever its share; and how
    // many ticks of the camera were so far.
    bool bLightingChange = false;
    int64_t nLightingTicks = 0;
    // The night profile's margin and level applied.
    bool bNight = false;
};

using ShownFramePtr = std::shared_ptr<const CShownFrame>;

#pragma once

#include "drivers/PixelBuffer.h"
#include "platform/Bitmap.h"

#include <chrono>
#include <cstdint>

// One decoded picture in the Frame layout: its format block, its pixels (bottom row first,
// packed rows) and when the camera took it, on the monotonic clock.
struct CNetworkPicture {
    BITMAPINFOHEADER header{};
    CPixelBuffer pixels;
    std::chrono::steady_clock::time_point captured{};
};

// Largest picture the network driver delivers; bigger streams are scaled down to fit.
constexpr int NetworkMaxWidth = 1920;
constexpr int NetworkMaxHeight = 1080;
// Delivered widths are multiples of this, so a stored bitmap's rows need no padding.
constexpr int NetworkWidthMultiple = 4;

// The delivered size of a width x height stream: the same when it fits 1920 x 1080 (width
// rounded down to a multiple of 4), else scaled down to fit, keeping its proportions.
void FitNetworkPicture(int width, int height, int& fitWidth, int& fitHeight);

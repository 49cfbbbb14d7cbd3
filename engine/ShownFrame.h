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
};

using ShownFramePtr = std::shared_ptr<const CShownFrame>;

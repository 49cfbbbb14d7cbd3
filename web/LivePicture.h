#pragma once

#include "engine/ShownFrame.h"

#include <cstdint>
#include <memory>
#include <vector>

// One live picture of a camera as every viewer gets it: the JPEG of one processed frame,
// scaled to the web view's width, and the readout of its tick. Never written again.
struct CLivePicture {
    std::vector<uint8_t> jpeg;
    int nWidth = 0;
    int nHeight = 0;
    double dChangedPercent = 0.0;
    int32_t nDetectionLevel = 0;
    bool bMotion = false;
    bool bLightingChange = false; // the tick was a change of the whole frame's brightness
    int64_t nLightingTicks = 0;   // such ticks since the camera started
};
using LivePicturePtr = std::shared_ptr<const CLivePicture>;

// The frame scaled down to at most maxWidth pixels across (its shape kept; never scaled
// up) and encoded as JPEG; null when the frame is not one the layer delivers.
LivePicturePtr EncodeLivePicture(const CShownFrame& frame, int maxWidth);

// Scales a 16- or 24-bit frame (bottom row first, packed rows) down to width x height by
// averaging the source pixels under each target pixel; the result is 24-bit, bottom row
// first. False when the format is not one of those or the sizes do not fit.
bool ScaleFrameDown(const BITMAPINFOHEADER& info, const uint8_t* pBits, size_t nSize, int width,
                    int height, std::vector<uint8_t>& scaled);

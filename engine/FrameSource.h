#pragma once

#include "platform/Bitmap.h"

#include <cstdint>

// The latest frame of one video source: its format block (a bitmap header, possibly
// followed by a colour table) and its pixels, bottom row first, at least biSizeImage
// bytes of them. Null when the source has no frame memory.
struct FrameRef {
    const BITMAPINFOHEADER* pInfo = nullptr;
    const uint8_t* pBits = nullptr;
};

// What a camera needs of the video source table: how many rows there are and the
// latest frame of a row, read without a new grab.
class IFrameSource {
public:
    virtual ~IFrameSource() = default;
    virtual int SourceCount() const = 0;
    virtual FrameRef LatestFrame(int source) = 0;
};

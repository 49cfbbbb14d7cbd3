#pragma once

#include "capture/FrameSource.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

// One capture format of a source: size, depth and compression.
struct SVideoFormat {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nBitCount = 0;
    uint32_t nCompression = 0;
    bool operator==(const SVideoFormat&) const = default;
};

// What the settings sheet needs of the video source table: the rows' names and formats,
// the format to use, the latest frames, and the row the sheet has chosen.
class IVideoSources : public IFrameSource {
public:
    // The driver's description of row source (at most 99 characters); "" for no row.
    virtual std::string DriverName(int source) const = 0;
    // The formats row source accepts, in probing order.
    virtual std::vector<SVideoFormat> Formats(int source) const = 0;
    // The row's current format: what it delivers, or what the sheet chose before Apply.
    virtual SVideoFormat CurrentFormat(int source) const = 0;
    // Changes the current format without telling the device.
    virtual void SetCurrentFormat(int source, const SVideoFormat& format) = 0;
    // Sends the current format to the device; no picture is taken between the change and
    // the format block being read back. Afterwards the current format is what it delivers.
    virtual void ApplyCurrentFormat(int source) = 0;
    // The header of the format block the device reports now; false without one.
    virtual bool DeliveredFormat(int source, BITMAPINFOHEADER& header) const = 0;
    // The row chosen on the open sheet's Source page; -999 when none.
    virtual int SheetSource() const = 0;
    virtual void SetSheetSource(int source) = 0;
};

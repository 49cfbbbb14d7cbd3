#pragma once

#include "drivers/CaptureDriver.h"
#include "platform/Bitmap.h"
#include "platform/Diagnostics.h"

#include <optional>
#include <string>
#include <vector>

// Capture drivers without hardware, peers of the V4L2 driver. Both accept every
// uncompressed 16- or 24-bit format up to VirtualMaxSide pixels a side (so all six probe
// formats) and start at VirtualStartWidth x VirtualStartHeight x 24. They draw a picture
// whenever one is asked for; a capture thread asks every VirtualFrameIntervalMs.
constexpr int VirtualMaxSide = 4096;
constexpr int VirtualStartWidth = 320;
constexpr int VirtualStartHeight = 240;
constexpr uint32_t VirtualFrameIntervalMs = 100;

// Base of the virtual devices: a plain 40-byte format block; Render draws each picture into
// the frame's pixels.
class CVirtualDevice : public ICaptureDevice {
public:
    // Sizes beyond maxSize are refused; sizes are the device's own picture sizes.
    explicit CVirtualDevice(SFrameSize maxSize = {VirtualMaxSide, VirtualMaxSide},
                            std::vector<SFrameSize> sizes = {});
    uint32_t FormatSize() override;
    bool GetFormat(void* block, uint32_t size) override;
    int SetFormat(const void* block, uint32_t size) override;
    bool GrabFrame(SDevicePicture& picture) override;
    std::vector<SFrameSize> FrameSizes() override { return m_aSizes; }
    uint32_t FrameIntervalMs() const override { return VirtualFrameIntervalMs; }

protected:
    // Called after each accepted format change.
    virtual void OnFormat() {}
    // Draws the next picture, FramePixelBytes(m_header) bytes, into pixels (whatever they
    // held before); false when there is none.
    virtual bool Render(uint8_t* pixels) = 0;

    BITMAPINFOHEADER m_header;

private:
    SFrameSize m_maxSize;
    std::vector<SFrameSize> m_aSizes;
};

// "pattern": a still background (red growing to the right, green to the bottom) with a
// white square crossing it, PatternStep(width) pixels further right on every frame.
// "pattern:WxH" draws at most W x H and names that size as its own, so a source table
// records it (the plain pattern ends at 640 x 480).
class CPatternDriver : public ICaptureDriver {
public:
    CPatternDriver() = default;
    explicit CPatternDriver(SFrameSize size);
    bool Describe(std::string& description) override;
    std::unique_ptr<ICaptureDevice> Open(const IClock& clock) override;

private:
    std::optional<SFrameSize> m_size;
};
constexpr const char* PatternDescription = "Ombrelix pattern";
constexpr uint8_t PatternBackgroundBlue = 96;
// Square side, its top row (counted from the top) and its left column on frame n.
int PatternSide(int height);
int PatternTop(int height);
int PatternStep(int width);
int PatternLeft(int width, int height, int frame);

// "images:DIR": the 24-bit BMP files of DIR in name order, in a loop, each scaled to the
// format set. Files that are not uncompressed 24-bit BMPs are passed over. The files'
// own sizes are the device's sizes.
class CImageFolderDriver : public ICaptureDriver {
public:
    explicit CImageFolderDriver(std::string directory);
    bool Describe(std::string& description) override;
    std::unique_ptr<ICaptureDevice> Open(const IClock& clock) override;

private:
    std::string m_sDirectory;
};

// The virtual drivers of an OMBRELIX_VIDEO_DRIVERS value, in list order. Unknown items
// ("Pattern", "image:DIR") are passed over and an images: folder without a usable BMP file
// kept; each is named in *pProblems, when given, for the caller to report ("url:" items
// are the network cameras').
std::vector<std::shared_ptr<ICaptureDriver>>
ParseVirtualDrivers(const std::string& list, std::vector<CDiagnostic>* pProblems = nullptr);

#pragma once

#include "drivers/NetworkSource.h"
#include "drivers/PixelBuffer.h"

#include <compare>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

class CPacketFeed;
class IClock;
struct CDiagnostic;

// A picture size a device offers.
struct SFrameSize {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    bool operator==(const SFrameSize&) const = default;
    auto operator<=>(const SFrameSize&) const = default;
};

// One opened capture driver: its current format block (a BITMAPINFOHEADER, possibly
// followed by a colour table) and its pictures in the Frame layout (bottom row first,
// packed rows, 24-bit BGR or 16-bit x555).
class ICaptureDevice {
public:
    virtual ~ICaptureDevice() = default;
    // Byte size of the current format block; 0 when the device has no format.
    virtual uint32_t FormatSize() = 0;
    // Copies up to size bytes of the format block into block; false on failure.
    virtual bool GetFormat(void* block, uint32_t size) = 0;
    // Asks for the format of block; exactly 1 when the device now delivers it.
    virtual int SetFormat(const void* block, uint32_t size) = 0;
    // Captures one picture into picture.pixels, in place of the spare buffer it holds (the
    // device may keep that one and hand over its own), and sets picture.captured when the
    // device knows it. False when nothing was delivered; picture.pixels then holds a buffer
    // for the next grab. A device that paces itself (FrameIntervalMs 0) waits a short while
    // for its next picture.
    virtual bool GrabFrame(SDevicePicture& picture) = 0;
    // True once the device has gone (unplugged): it will deliver nothing more.
    virtual bool IsLost() const { return false; }
    // The device's own picture sizes beyond the fixed candidates, for its current pixel
    // source; empty when it names none.
    virtual std::vector<SFrameSize> FrameSizes() { return {}; }
    // Milliseconds between two pictures for a device that draws them on request; 0 for a
    // device whose grabs wait for the hardware.
    virtual uint32_t FrameIntervalMs() const { return 0; }
    // True for a device that reports its own losses and recoveries with their reasons (a
    // network camera reconnecting by itself): its silence is not reported a second time.
    virtual bool ReportsOwnLosses() const { return false; }
    // Waits until the device knows what it delivers (a network camera: its first picture or
    // its first failure), at most the device's own limit, and no longer once stop is
    // requested. Opening never waits, so the caller chooses the thread that does.
    virtual void WaitUntilReady(const std::stop_token& /*stop*/) {}
    // The compressed packets of the camera's main stream as it sends them, for what copies
    // them into files (clips); null for a device that has none (webcams, virtual sources).
    // The same feed for the device's whole life.
    virtual std::shared_ptr<CPacketFeed> PacketFeed() { return nullptr; }
};

// One installed driver, found by its index.
class ICaptureDriver {
public:
    virtual ~ICaptureDriver() = default;
    // The driver's description; false when no driver is present at this index.
    virtual bool Describe(std::string& description) = 0;
    // Connects to the driver; null when it cannot be opened. A device that keeps time of
    // its own (reconnects, stalls, pacing) keeps it on clock, which outlives the device.
    virtual std::unique_ptr<ICaptureDevice> Open(const IClock& clock) = 0;
};

constexpr int MaxCaptureDrivers = 10; // driver indices 0..9

// Driver set used by the capture layer. By default: the virtual drivers named in
// OMBRELIX_VIDEO_DRIVERS (";"-separated: "pattern", "images:DIR"), then /dev/video0...
// up to index 9; from index 10 on the network cameras: the list's "url:URL" items, then
// the [sources] of ombrelix.conf, in list order.
// InstallCaptureDrivers replaces it (entry k = driver index k, null = no driver there);
// RestoreDefaultCaptureDrivers goes back to the default, read afresh from the environment.
void InstallCaptureDrivers(std::vector<std::shared_ptr<ICaptureDriver>> drivers);
void RestoreDefaultCaptureDrivers();
// The driver at index, or null. Thread-safe.
std::shared_ptr<ICaptureDriver> CaptureDriverAt(int index);
// How many driver indices there are: the local ones and the network cameras after them.
int CaptureDriverCount();

// The default driver set for a value of OMBRELIX_VIDEO_DRIVERS (may be null) and the
// network cameras of ombrelix.conf; the list's items that give no driver or no picture in
// *pProblems, when given. The default set of the capture layer reports them once for each
// value of the variable, through the network cameras' diagnostics.
std::vector<std::shared_ptr<ICaptureDriver>>
DefaultCaptureDrivers(const char* virtualList, const std::vector<CNetworkSource>& configured = {},
                      std::vector<CDiagnostic>* pProblems = nullptr);

// What a user without any video source can do about it (File > New, --list-sources, the
// headless service): a device node that is there but cannot be opened is named with why.
std::string NoVideoSourceHint();

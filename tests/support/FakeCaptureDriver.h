#pragma once

#include "drivers/CaptureDriver.h"
#include "platform/Bitmap.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A scriptable capture driver for tests of every module. Typical use:
//   auto fake = std::make_shared<CFakeCaptureDriver>("Cam");   // script its members
//   CScopedCaptureDrivers drivers({nullptr, fake});             // driver 1 = fake, 0 absent
// The drivers stay installed until the scope ends (then the default set is back); the
// device reads the script live, so it may change while open. Step the grabs' clock with a
// CSteppedClock (tests/support/SteppedClock.h); the pattern driver is CPatternDriver.
// The flags and counters may be used while a capture thread runs the device; change the
// rest of the script of a running device inside Script(), which holds the device's lock.

struct SFakeFormat {
    int32_t width;
    int32_t height;
    int32_t bitCount;
    uint32_t compression;
    bool operator==(const SFakeFormat&) const = default;
};

class CFakeCaptureDriver : public ICaptureDriver {
public:
    explicit CFakeCaptureDriver(std::string description = "Fake capture driver");

    bool Describe(std::string& description) override;
    std::unique_ptr<ICaptureDevice> Open(const IClock& clock) override;

    // The header of the reported format block, to edit in place.
    BITMAPINFOHEADER& Header();
    // Makes the header an uncompressed width x height x bitCount format (colour table kept).
    void SetFormat(int32_t width, int32_t height, int bitCount);
    // Appends a colour table of entries 4-byte entries (block longer than 40 bytes).
    void AddColourTable(int entries);

    // Runs change with the device's lock held (between two of its calls).
    void Script(const std::function<void()>& change);

    // Script.
    std::string m_sDescription;
    std::atomic<bool> m_bPresent{true};    // described at all
    std::atomic<bool> m_bOpens{true};      // connect succeeds
    bool m_bAcceptsAll = true;             // every set-format request is accepted
    std::vector<SFakeFormat> m_aAccepted;  // else only these
    int m_nAcceptResult = 1;               // answer to an accepted request
    std::atomic<bool> m_bDelivers{true};   // a grab delivers a picture
    std::atomic<bool> m_bUnplugged{false}; // open devices have gone (lost)
    std::vector<uint8_t> m_aFormatBlock;   // starts as 40 bytes, 320 x 240 x 24
    std::vector<SFrameSize> m_aFrameSizes; // the device's own sizes
    // Bytes a picture has beyond (or, negative, short of) what the format announces.
    int32_t m_nExtraBytes = 0;
    uint32_t m_nFrameIntervalMs = 0;   // 0: grabs go as fast as they are asked for
    std::atomic<int> m_nGrabWaitMs{0}; // a grab waits this long, as a webcam for its picture
    // Fills the pixels of picture number frame (0, 1, ...); default: every byte frame + 1.
    std::function<void(uint8_t* pixels, uint32_t bytes, int frame)> m_fnFill;
    // The time of capture the device tells with each picture; none by default.
    std::chrono::steady_clock::time_point m_captured{};

    // What happened.
    std::atomic<int> m_nOpens{0};
    std::atomic<int> m_nOpenDevices{0};
    std::atomic<int> m_nGrabs{0};           // grab messages received
    std::atomic<int> m_nDelivered{0};       // pictures delivered
    const uint8_t* m_pLastPixels = nullptr; // where the last picture was written
    std::vector<SFakeFormat> m_aSetRequests;

    std::mutex m_mutex; // the device's lock
};

// Installs drivers (entry k = driver index k, null = none) for the life of the object.
class CScopedCaptureDrivers {
public:
    explicit CScopedCaptureDrivers(std::vector<std::shared_ptr<ICaptureDriver>> drivers);
    ~CScopedCaptureDrivers();
    CScopedCaptureDrivers(const CScopedCaptureDrivers&) = delete;
    CScopedCaptureDrivers& operator=(const CScopedCaptureDrivers&) = delete;
};

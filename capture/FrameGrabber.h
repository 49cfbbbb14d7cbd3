#pragma once

#include "capture/FrameSlot.h"
#include "drivers/CaptureDriver.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CCaptureWindow;
class IClock;
struct VIDEOHDR;

// What one grab request came to.
enum class EGrabResult {
    Published, // a new frame is in the slot
    Throttled, // the last picture is too recent; nothing was asked
    Nothing,   // the device delivered nothing this time
    WrongSize, // the picture did not match the format the device reports; dropped
    Lost,      // the device has gone
    Closed,    // no device is open
};

// The capture device of one video source: its hidden capture window, the format block the
// driver reports, and the slot its frames are published into. Grabs and format changes
// may come from different threads; they are serialised here, and readers only ever take
// finished frames from the slot.
class CFrameGrabber {
public:
    // Grabs are paced, and pictures timed, on clock, which outlives the grabber.
    explicit CFrameGrabber(const IClock& clock);
    ~CFrameGrabber();
    CFrameGrabber(const CFrameGrabber&) = delete;
    CFrameGrabber& operator=(const CFrameGrabber&) = delete;

    // Opens driver `driver` behind a new capture window and reads its format; false when
    // it does not open or reports no usable format.
    bool Create(int driver, int id);
    // Closes the device (its window and driver); the slot keeps the last frame.
    void Destroy();
    bool IsOpen() const;

    // Re-reads the driver's current format block.
    void UpdateFormat();
    // Waits until the device knows what it delivers (a network camera's first picture),
    // or stop is requested, then reads its format. Only before the grabber is shared: it
    // holds the grabber for the whole wait.
    void WaitUntilReady(const std::stop_token& stop);
    // Asks for a picture unless the last one arrived within GrabIntervalMs.
    EGrabResult Grab();

    // The driver's format block as last read; empty without one. Never waits for a grab.
    std::vector<uint8_t> FormatBlock() const;
    // Sends a format block and reads the format back in one step, so no picture is taken
    // in between. The driver's answer (exactly 1 when accepted).
    int SetFormat(const std::vector<uint8_t>& block);
    // The device's own picture sizes.
    std::vector<SFrameSize> FrameSizes();
    // Milliseconds between pictures for a device that draws on request (0: it waits).
    uint32_t FrameIntervalMs() const;
    // True when the device reports its own losses (its silence needs no report).
    bool ReportsOwnLosses() const;

    const CFrameSlot& Slot() const { return m_slot; }
    FramePtr Latest() const { return m_slot.Latest(); }
    // The clock's monotonic time at the last arrival (0 before the first one).
    int64_t LastFrameMs() const;
    // Why the last picture of the wrong size was dropped.
    std::string LastRefusal() const;

    // Grabs need strictly more than this since the last arrival.
    static constexpr uint32_t GrabIntervalMs = 20;

private:
    static int FrameCallback(CCaptureWindow* hWnd, VIDEOHDR* pHeader);
    void OnFrame(const uint8_t* data, uint32_t bytes);
    void ReadFormat();
    // Copies the format block for FormatBlock(), under its own lock.
    void TakeFormat();
    void DestroyWindowLocked();

    const IClock& m_clock;
    mutable std::mutex m_mutex; // the window, the format block and the arrival state
    CCaptureWindow* m_hCapture = nullptr;
    std::vector<uint8_t> m_aFormat;
    // A copy of m_aFormat that readers take without waiting for a grab in progress (a
    // device may wait for its next picture while it grabs).
    mutable std::mutex m_formatMutex;
    std::vector<uint8_t> m_aReportedFormat;
    int64_t m_nLastFrameMs = 0;
    bool m_bDelivered = false; // a picture has arrived since Create
    uint64_t m_nSerial = 0;
    EGrabResult m_eLastResult = EGrabResult::Nothing; // set by the frame callback
    std::string m_szRefusal;
    CFrameSlot m_slot;
};

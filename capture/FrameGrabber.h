#pragma once

#include "capture/FramePool.h"
#include "capture/FrameSlot.h"
#include "drivers/CaptureDriver.h"
#include "platform/ThreadAnnotations.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

class CCaptureWindow;
class IClock;

// What one grab request came to.
enum class EGrabResult {
    Published, // a new frame is in the slot
    Throttled, // the last picture is too recent; nothing was asked
    Nothing,   // the device delivered nothing this time
    WrongSize, // the picture did not match the format the device reports; dropped
    Lost,      // the device has gone
    Closed,    // no device is open
};

// The capture device of one video source: its hidden capture window (through which the
// device is connected and formatted), the format block the driver reports, and the slot its
// frames are published into. A grab takes the device's picture straight into the frame it
// publishes, with the device's time of capture, in a buffer recycled through the source's
// pool. Grabs and format changes may come from different threads; they are serialised
// here, and readers only ever take finished frames from the slot.
class CFrameGrabber {
public:
    // Grabs are paced, and pictures without a time of their own timed, on clock, which
    // outlives the grabber.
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
    // The open device's packet feed (a network camera's main stream); null without one.
    // Never waits for a grab.
    std::shared_ptr<CPacketFeed> PacketFeed() const;

    const CFrameSlot& Slot() const { return m_slot; }
    FramePtr Latest() const { return m_slot.Latest(); }
    // The clock's monotonic time at the last arrival (0 before the first one).
    int64_t LastFrameMs() const;
    // Why the last picture of the wrong size was dropped.
    std::string LastRefusal() const;

    // Grabs need strictly more than this since the last arrival.
    static constexpr uint32_t GrabIntervalMs = 20;

private:
    // Publishes a delivered picture as the next frame unless its size does not fit.
    EGrabResult Publish(SDevicePicture picture) REQUIRES(m_mutex);
    void ReadFormat() REQUIRES(m_mutex);
    // Shares the format block with FormatBlock(), under its own lock.
    void TakeFormat() REQUIRES(m_mutex);
    void DestroyWindowLocked() REQUIRES(m_mutex);

    const IClock& m_clock;
    mutable CMutex m_mutex; // the window, the device, the format block, the arrival state
    CCaptureWindow* m_hCapture GUARDED_BY(m_mutex) = nullptr;
    // The window's, while it is connected.
    ICaptureDevice* m_pDevice GUARDED_BY(m_mutex) PT_GUARDED_BY(m_mutex) = nullptr;
    FormatBlockPtr m_pFormat GUARDED_BY(m_mutex); // null without a usable format
    // The same block for readers that must not wait for a grab in progress (a device may
    // wait for its next picture while it grabs). Taken inside m_mutex, never around it.
    mutable CMutex m_formatMutex ACQUIRED_AFTER(m_mutex);
    FormatBlockPtr m_pReportedFormat GUARDED_BY(m_formatMutex);
    std::shared_ptr<CPacketFeed> m_pFeed GUARDED_BY(m_formatMutex);
    int64_t m_nLastFrameMs GUARDED_BY(m_mutex) = 0;
    bool m_bDelivered GUARDED_BY(m_mutex) = false; // a picture has arrived since Create
    uint64_t m_nSerial GUARDED_BY(m_mutex) = 0;
    std::string m_szRefusal GUARDED_BY(m_mutex);
    // Shared with the frames, which may outlive the grabber; thread-safe itself.
    const std::shared_ptr<CFramePool> m_pPool;
    CFrameSlot m_slot;
};

#pragma once

#include "platform/WorkerLoop.h"

#include <chrono>
#include <cstdint>

class CSourceRow;
class CFailureTracker;
class IClock;

// Milliseconds between two attempts to open a device that has gone.
constexpr int DeviceRetryMs = 1000;
// A source that has sent no picture for this long is reported, once (unless its device
// reports its own losses).
constexpr int NoPictureReportMs = 5000;
// Drivers without a row are tried this often.
constexpr int HotplugScanMs = 2000;
// The shortest pause after a grab that brought nothing, so a device that answers at once
// without a picture is not asked again in a busy loop.
constexpr int EmptyGrabPauseMs = 10;

// The periods of the capture side; tests shorten them.
struct SCaptureTiming {
    std::chrono::milliseconds scan{HotplugScanMs};
    std::chrono::milliseconds retry{DeviceRetryMs};
    std::chrono::milliseconds silence{NoPictureReportMs};
};

// The thread of one video source: grabs the row's pictures one after the other (a device
// that waits for its hardware paces the loop itself; a device drawing on request is asked
// once per its frame interval), reports a device that has gone, or sends pictures of the
// wrong size, or none at all, and opens a device that has gone again when it comes back.
class CCaptureThread {
public:
    // Paced by clock, which outlives the thread.
    CCaptureThread(CSourceRow& row, CFailureTracker& failures, const SCaptureTiming& timing,
                   const IClock& clock);
    // Stops and joins the thread.
    ~CCaptureThread();
    CCaptureThread(const CCaptureThread&) = delete;
    CCaptureThread& operator=(const CCaptureThread&) = delete;

    void Start();
    // Asks the loop to end and waits for it; at most one grab's wait.
    void Stop();

private:
    void Run();
    // Grabs once and paces the loop; false when the device has gone.
    bool Step();
    // Reopens the device until it is back or the thread stops.
    void Recover();
    void ReportSilence(bool bPicture);

    CSourceRow& m_row;
    CFailureTracker& m_failures;
    const SCaptureTiming m_timing;
    const IClock& m_clock;
    int64_t m_nLastPictureMs = 0; // the clock's monotonic time
    CWorkerLoop m_thread;         // last: stopped before the rest goes
};

#pragma once

#include "capture/CaptureThread.h"
#include "capture/FrameGrabber.h"
#include "capture/VideoSources.h"
#include "platform/ThreadAnnotations.h"

#include <memory>
#include <string>
#include <vector>

class CFailureTracker;
class IClock;

// Writes format into the header of a format block, biSizeImage as
// (bits / 8) x height x width.
void WriteVideoFormat(std::vector<uint8_t>& block, const SVideoFormat& format);

// One row of the video source table: the driver it was opened from, its description, its
// capture device, the formats it accepts and the one it delivers, and its capture thread.
class CSourceRow {
public:
    // The row's device and thread run on clock, which outlives the row.
    CSourceRow(int driverIndex, std::string driverName, const IClock& clock);
    ~CSourceRow();
    CSourceRow(const CSourceRow&) = delete;
    CSourceRow& operator=(const CSourceRow&) = delete;

    int DriverIndex() const { return m_nDriverIndex; }
    const std::string& DriverName() const { return m_szDriverName; }
    CFrameGrabber& Grabber() { return m_grabber; }
    const CFrameGrabber& Grabber() const { return m_grabber; }

    std::vector<SVideoFormat> Formats() const;
    void SetFormats(std::vector<SVideoFormat> formats);
    SVideoFormat CurrentFormat() const;
    void SetCurrentFormat(const SVideoFormat& format);
    // The current format from the format block the device reports.
    void TakeDeliveredFormat();
    // Sends the current format to the device; its answer (exactly 1 when accepted).
    int SendCurrentFormat();
    // Opens the row's driver again after it had gone and gives it the current format.
    bool Reopen();
    // How the row is named in diagnostics: "video source <row> (<description>)".
    const std::string& Object() const { return m_szObject; }
    void SetRowNumber(int row);

    // Starts the row's capture thread (once); stops it.
    void StartCapture(CFailureTracker& failures, const SCaptureTiming& timing);
    void StopCapture();

    // Child id of a row's capture window: this plus the driver index.
    static constexpr int ChildIdBase = 100;

private:
    const int m_nDriverIndex;
    const std::string m_szDriverName;
    std::string m_szObject;
    const IClock& m_clock;
    CFrameGrabber m_grabber;
    std::unique_ptr<CCaptureThread> m_pThread; // before the grabber in destruction
    mutable CMutex m_mutex; // the formats: the sheet and the capture thread both use them
    std::vector<SVideoFormat> m_aFormats GUARDED_BY(m_mutex);
    SVideoFormat m_current GUARDED_BY(m_mutex);
};

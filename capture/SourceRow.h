#pragma once

#include "capture/FrameGrabber.h"
#include "capture/VideoSources.h"

#include <mutex>
#include <string>
#include <vector>

// One row of the video source table: the driver it was opened from, its description, its
// capture device, the formats it accepts and the one it delivers.
class CSourceRow {
public:
    CSourceRow(int driverIndex, std::string driverName);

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

private:
    const int m_nDriverIndex;
    const std::string m_szDriverName;
    CFrameGrabber m_grabber;
    mutable std::mutex m_mutex; // the formats: the sheet and the capture thread both use them
    std::vector<SVideoFormat> m_aFormats;
    SVideoFormat m_current;
};

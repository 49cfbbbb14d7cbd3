#include "capture/VideoSourceTable.h"

// Probing and format changes arrive with the capture work.
CVideoSourceTable::CVideoSourceTable() = default;
CVideoSourceTable::~CVideoSourceTable() = default;

void CVideoSourceTable::ProbeFormats() {}

void CVideoSourceTable::ApplyCurrentFormat(int) {}

void CVideoSourceTable::GrabAll() {}

FrameRef CVideoSourceTable::LatestFrame(int source) {
    CFrameGrabber& grabber = m_aGrabber[source];
    return {reinterpret_cast<const BITMAPINFOHEADER*>(grabber.GetFrameInfo(0)),
            grabber.GetFrameBits(0)};
}

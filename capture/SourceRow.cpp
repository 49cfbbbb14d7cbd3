#include "capture/SourceRow.h"

#include "platform/FrameFormat.h"

#include <cstring>

CSourceRow::CSourceRow(int driverIndex, std::string driverName, const IClock& clock)
    : m_nDriverIndex(driverIndex), m_szDriverName(std::move(driverName)), m_clock(clock),
      m_grabber(clock) {
    SetRowNumber(0);
}

CSourceRow::~CSourceRow() {
    StopCapture();
}

void CSourceRow::SetRowNumber(int row) {
    m_szObject = "video source " + std::to_string(row) + " (" + m_szDriverName + ")";
}

void WriteVideoFormat(std::vector<uint8_t>& block, const SVideoFormat& format) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, block.data(), sizeof header);
    header.biWidth = format.nWidth;
    header.biHeight = format.nHeight;
    header.biCompression = format.nCompression;
    header.biBitCount = static_cast<uint16_t>(format.nBitCount);
    header.biSizeImage =
        static_cast<uint32_t>(format.nBitCount / 8 * format.nHeight * format.nWidth);
    std::memcpy(block.data(), &header, sizeof header);
}

int CSourceRow::SendCurrentFormat() {
    std::vector<uint8_t> block = m_grabber.FormatBlock();
    if (block.size() < sizeof(BITMAPINFOHEADER)) {
        return 0;
    }
    WriteVideoFormat(block, CurrentFormat());
    return m_grabber.SetFormat(block);
}

bool CSourceRow::Reopen() {
    if (!m_grabber.Create(m_nDriverIndex, ChildIdBase + m_nDriverIndex)) {
        return false;
    }
    if (SendCurrentFormat() != 1) {
        TakeDeliveredFormat();
    }
    return true;
}

void CSourceRow::StartCapture(CFailureTracker& failures, const SCaptureTiming& timing) {
    if (!m_pThread) {
        m_pThread = std::make_unique<CCaptureThread>(*this, failures, timing, m_clock);
        m_pThread->Start();
    }
}

void CSourceRow::StopCapture() {
    m_pThread.reset();
}

std::vector<SVideoFormat> CSourceRow::Formats() const {
    CMutexLock lock(m_mutex);
    return m_aFormats;
}

void CSourceRow::SetFormats(std::vector<SVideoFormat> formats) {
    CMutexLock lock(m_mutex);
    m_aFormats = std::move(formats);
}

SVideoFormat CSourceRow::CurrentFormat() const {
    CMutexLock lock(m_mutex);
    return m_current;
}

void CSourceRow::SetCurrentFormat(const SVideoFormat& format) {
    CMutexLock lock(m_mutex);
    m_current = format;
}

void CSourceRow::TakeDeliveredFormat() {
    const std::vector<uint8_t> block = m_grabber.FormatBlock();
    BITMAPINFOHEADER header;
    if (!ReadFrameHeader(block.data(), static_cast<uint32_t>(block.size()), header)) {
        return;
    }
    SetCurrentFormat({header.biWidth, header.biHeight, header.biBitCount, header.biCompression});
}

#include "capture/SourceRow.h"

#include "platform/FrameFormat.h"

CSourceRow::CSourceRow(int driverIndex, std::string driverName)
    : m_nDriverIndex(driverIndex), m_szDriverName(std::move(driverName)) {}

std::vector<SVideoFormat> CSourceRow::Formats() const {
    std::lock_guard lock(m_mutex);
    return m_aFormats;
}

void CSourceRow::SetFormats(std::vector<SVideoFormat> formats) {
    std::lock_guard lock(m_mutex);
    m_aFormats = std::move(formats);
}

SVideoFormat CSourceRow::CurrentFormat() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

void CSourceRow::SetCurrentFormat(const SVideoFormat& format) {
    std::lock_guard lock(m_mutex);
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

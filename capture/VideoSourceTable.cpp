#include "capture/VideoSourceTable.h"

#include "platform/Bitmap.h"
#include "platform/CaptureWindow.h"

#include <cstring>
#include <vector>

namespace {

constexpr int DriverVersionSize = 100;
constexpr int GrabberChildIdBase = 100;

// The driver's current format block, at least a whole bitmap header long; empty when the
// driver reports none.
std::vector<uint8_t> FetchFormat(CCaptureWindow* hWnd) {
    if (!IsWindow(hWnd)) {
        return {};
    }
    const uint32_t size = hWnd->GetVideoFormatSize();
    if (size < sizeof(BITMAPINFOHEADER) || size > UINT16_MAX) {
        return {};
    }
    std::vector<uint8_t> block(size, 0);
    if (!IsWindow(hWnd) || hWnd->GetVideoFormat(static_cast<uint16_t>(size), block.data()) == 0) {
        return {};
    }
    return block;
}

// Writes one format into the block's header, biSizeImage as (bits / 8) x height x width.
void WriteFormat(std::vector<uint8_t>& block, int32_t width, int32_t height, int32_t bitCount,
                 int32_t compression) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, block.data(), sizeof header);
    header.biWidth = width;
    header.biHeight = height;
    header.biCompression = static_cast<uint32_t>(compression);
    header.biBitCount = static_cast<uint16_t>(bitCount);
    header.biSizeImage = static_cast<uint32_t>(bitCount / 8 * height * width);
    std::memcpy(block.data(), &header, sizeof header);
}

int SendFormat(CCaptureWindow* hWnd, const std::vector<uint8_t>& block) {
    if (!IsWindow(hWnd)) {
        return 0;
    }
    return hWnd->SetVideoFormat(static_cast<uint32_t>(block.size()), block.data());
}

} // namespace

CVideoSourceTable::CVideoSourceTable() = default;
CVideoSourceTable::~CVideoSourceTable() = default;

void CVideoSourceTable::ProbeFormats() {
    m_nSourceCount = 0;
    for (int i = 0; i < MaxSources; ++i) {
        char name[DriverNameSize] = {};
        char version[DriverVersionSize] = {};
        if (capGetDriverDescriptionA(i, name, DriverNameSize, version, DriverVersionSize) != 1) {
            continue;
        }
        const int s = m_nSourceCount;
        CFrameGrabber& grabber = m_aGrabber[s];
        CCaptureWindow* hWnd = grabber.Create(0, 0, this, i, GrabberChildIdBase + i);
        if (hWnd == nullptr) {
            continue;
        }
        std::vector<uint8_t> probe = FetchFormat(hWnd);
        const std::vector<uint8_t> original = probe;
        m_aFormatCount[s] = 0;
        for (int r = 0; !probe.empty() && m_aProbeWidth[r] != -1; ++r) {
            for (int b = 0; m_aProbeBitCount[b] != -1; ++b) {
                for (int c = 0; m_aProbeCompression[c] != -1; ++c) {
                    WriteFormat(probe, m_aProbeWidth[r], m_aProbeHeight[r], m_aProbeBitCount[b],
                                m_aProbeCompression[c]);
                    if (SendFormat(hWnd, probe) == 1 && m_aFormatCount[s] < MaxFormats) {
                        const int k = m_aFormatCount[s]++;
                        m_aFormatWidth[s][k] = m_aProbeWidth[r];
                        m_aFormatHeight[s][k] = m_aProbeHeight[r];
                        m_aFormatBitCount[s][k] = m_aProbeBitCount[b];
                        m_aFormatCompression[s][k] = m_aProbeCompression[c];
                    }
                }
            }
        }
        if (m_aFormatCount[s] > 0) {
            const int k = m_aFormatCount[s] - 1;
            m_aCurWidth[s] = m_aFormatWidth[s][k];
            m_aCurHeight[s] = m_aFormatHeight[s][k];
            m_aCurBitCount[s] = m_aFormatBitCount[s][k];
            m_aCurCompression[s] = m_aFormatCompression[s][k];
            WriteFormat(probe, m_aCurWidth[s], m_aCurHeight[s], m_aCurBitCount[s],
                        m_aCurCompression[s]);
            SendFormat(hWnd, probe);
            grabber.UpdateFormat();
        } else {
            // No candidate taken: the driver goes back to its own format.
            if (!original.empty()) {
                SendFormat(hWnd, original);
            }
            grabber.UpdateFormat();
            TakeDeliveredFormat(s);
        }
        m_ahCapWnd[s] = hWnd;
        std::memset(m_apszDriverName[s], 0, DriverNameSize);
        std::memcpy(m_apszDriverName[s], name, strnlen(name, DriverNameSize - 1));
        m_aDriverIndex[s] = i;
        ++m_nSourceCount;
    }
}

void CVideoSourceTable::ApplyCurrentFormat(int s) {
    if (s < 0 || s >= m_nSourceCount) {
        return;
    }
    StopGrabTimer();
    std::vector<uint8_t> block = FetchFormat(m_ahCapWnd[s]);
    if (!block.empty()) {
        WriteFormat(block, m_aCurWidth[s], m_aCurHeight[s], m_aCurBitCount[s],
                    m_aCurCompression[s]);
        const int accepted = SendFormat(m_ahCapWnd[s], block);
        m_aGrabber[s].UpdateFormat();
        if (accepted != 1) {
            // The members must describe what the driver delivers, not what was asked.
            TakeDeliveredFormat(s);
        }
    }
    StartGrabTimer();
}

void CVideoSourceTable::GrabAll() {
    for (int s = 0; s < m_nSourceCount; ++s) {
        m_aGrabber[s].GetFrameInfo(1);
    }
}

FrameRef CVideoSourceTable::LatestFrame(int source) {
    if (source < 0 || source >= m_nSourceCount) {
        return {};
    }
    CFrameGrabber& grabber = m_aGrabber[source];
    const uint8_t* info = grabber.GetFrameInfo(0);
    if (info == nullptr) {
        return {};
    }
    // Readers take biSizeImage bytes of pixels as the driver reports it: a driver that
    // claims more than the frame memory holds gives no usable frame.
    BITMAPINFOHEADER header;
    std::memcpy(&header, info, sizeof header);
    if (header.biSizeImage > grabber.FrameCapacity() - uint32_t(grabber.m_nHeaderSize)) {
        return {};
    }
    return {reinterpret_cast<const BITMAPINFOHEADER*>(info), grabber.GetFrameBits(0)};
}

void CVideoSourceTable::TakeDeliveredFormat(int s) {
    const uint8_t* frame = m_aGrabber[s].GetFrameInfo(0);
    if (frame == nullptr) {
        return;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, frame, sizeof header);
    m_aCurWidth[s] = header.biWidth;
    m_aCurHeight[s] = header.biHeight;
    m_aCurBitCount[s] = header.biBitCount;
    m_aCurCompression[s] = static_cast<int32_t>(header.biCompression);
}

#include "capture/FrameGrabber.h"

#include "drivers/CaptureWindow.h"
#include "platform/Clock.h"
#include "platform/FrameFormat.h"

#include <cstring>

namespace {

constexpr const char* CaptureWindowName = "AviCap_FrameGrabber_lite";
constexpr int CaptureWindowWidth = 160;
constexpr int CaptureWindowHeight = 120;

} // namespace

CFrameGrabber::CFrameGrabber(const IClock& clock)
    : m_clock(clock), m_pPool(std::make_shared<CFramePool>()) {}

CFrameGrabber::~CFrameGrabber() {
    Destroy();
    m_slot.Close();
}

bool CFrameGrabber::Create(int driver, int id) {
    CMutexLock lock(m_mutex);
    if (m_hCapture != nullptr) {
        return false;
    }
    m_hCapture =
        capCreateCaptureWindowA(CaptureWindowName, WS_CHILD | WS_CLIPSIBLINGS, 0, 0,
                                CaptureWindowWidth, CaptureWindowHeight, nullptr, id, m_clock);
    if (m_hCapture == nullptr) {
        return false;
    }
    m_bDelivered = false;
    if (m_hCapture->DriverConnect(driver) == 0 || m_hCapture->SetPreview(0) == 0) {
        DestroyWindowLocked();
        return false;
    }
    m_pDevice = m_hCapture->Device();
    ReadFormat();
    if (!m_pFormat) {
        DestroyWindowLocked();
        return false;
    }
    std::shared_ptr<CPacketFeed> pFeed = m_pDevice->PacketFeed();
    CMutexLock formatLock(m_formatMutex);
    m_pFeed = std::move(pFeed);
    return true;
}

void CFrameGrabber::Destroy() {
    CMutexLock lock(m_mutex);
    DestroyWindowLocked();
}

void CFrameGrabber::DestroyWindowLocked() {
    m_pDevice = nullptr;
    {
        CMutexLock formatLock(m_formatMutex);
        m_pFeed.reset();
    }
    if (m_hCapture != nullptr) {
        m_hCapture->DriverDisconnect();
        DestroyWindow(m_hCapture);
    }
    m_hCapture = nullptr;
}

bool CFrameGrabber::IsOpen() const {
    CMutexLock lock(m_mutex);
    return m_pDevice != nullptr;
}

void CFrameGrabber::UpdateFormat() {
    CMutexLock lock(m_mutex);
    ReadFormat();
}

void CFrameGrabber::WaitUntilReady(const std::stop_token& stop) {
    CMutexLock lock(m_mutex);
    if (m_pDevice != nullptr) {
        m_pDevice->WaitUntilReady(stop);
        ReadFormat();
    }
}

void CFrameGrabber::ReadFormat() {
    m_pFormat.reset();
    TakeFormat();
    const uint32_t headerSize = m_hCapture != nullptr ? m_hCapture->GetVideoFormatSize() : 0;
    // A block too short for a bitmap header, or too long for the message's 16-bit size
    // word, cannot describe a picture.
    if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > UINT16_MAX) {
        return;
    }
    auto format = std::make_shared<std::vector<uint8_t>>(headerSize, 0);
    const uint32_t headerWord = sizeof(BITMAPINFOHEADER);
    std::memcpy(format->data(), &headerWord, sizeof headerWord);
    if (m_hCapture->GetVideoFormat(static_cast<uint16_t>(headerSize), format->data()) == 0) {
        return;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, format->data(), sizeof header);
    m_hCapture->Resize(header.biWidth, header.biHeight);
    m_pFormat = std::move(format);
    TakeFormat();
}

void CFrameGrabber::TakeFormat() {
    CMutexLock lock(m_formatMutex);
    m_pReportedFormat = m_pFormat;
}

EGrabResult CFrameGrabber::Grab() {
    CMutexLock lock(m_mutex);
    if (m_pDevice == nullptr || !m_pFormat) {
        return EGrabResult::Closed;
    }
    // The first grab goes out whatever the clock reads.
    if (m_bDelivered && m_clock.MonotonicMs() - m_nLastFrameMs <= GrabIntervalMs) {
        return EGrabResult::Throttled;
    }
    // The device writes into a buffer of the pool (or hands over its own for it), and that
    // memory is published as the frame: the picture is never copied here.
    SDevicePicture picture{m_pPool->Take(), {}};
    if (!m_pDevice->GrabFrame(picture)) {
        m_pPool->Give(std::move(picture.pixels));
        return m_pDevice->IsLost() ? EGrabResult::Lost : EGrabResult::Nothing;
    }
    return Publish(std::move(picture));
}

EGrabResult CFrameGrabber::Publish(SDevicePicture picture) {
    const size_t bytes = picture.pixels.Size();
    BITMAPINFOHEADER header;
    std::memcpy(&header, m_pFormat->data(), sizeof header);
    if (FramePixelBytes(header) != bytes) {
        // The driver may have changed its format by itself: read it again before the
        // picture is judged; a picture that still does not fit is never published.
        ReadFormat();
        if (!m_pFormat || !ReadFrameHeader(m_pFormat->data(), m_pFormat->size(), header) ||
            FramePixelBytes(header) != bytes) {
            m_szRefusal = std::to_string(bytes) + " bytes for " + std::to_string(header.biWidth) +
                          " x " + std::to_string(header.biHeight) + " x " +
                          std::to_string(header.biBitCount) + ", which needs " +
                          std::to_string(FramePixelBytes(header));
            m_pPool->Give(std::move(picture.pixels));
            return EGrabResult::WrongSize;
        }
    }
    m_nLastFrameMs = m_clock.MonotonicMs();
    m_bDelivered = true;
    const CFrame::TimePoint captured =
        picture.captured != CFrame::TimePoint{} ? picture.captured : m_clock.MonotonicTime();
    m_slot.Publish(std::make_shared<const CFrame>(m_pFormat, std::move(picture.pixels), ++m_nSerial,
                                                  captured, m_pPool));
    return EGrabResult::Published;
}

std::vector<uint8_t> CFrameGrabber::FormatBlock() const {
    CMutexLock lock(m_formatMutex);
    return m_pReportedFormat ? *m_pReportedFormat : std::vector<uint8_t>{};
}

int CFrameGrabber::SetFormat(const std::vector<uint8_t>& block) {
    CMutexLock lock(m_mutex);
    if (m_hCapture == nullptr || block.empty()) {
        return 0;
    }
    const int answer =
        m_hCapture->SetVideoFormat(static_cast<uint32_t>(block.size()), block.data());
    ReadFormat();
    return answer;
}

std::vector<SFrameSize> CFrameGrabber::FrameSizes() {
    CMutexLock lock(m_mutex);
    return m_pDevice != nullptr ? m_pDevice->FrameSizes() : std::vector<SFrameSize>{};
}

uint32_t CFrameGrabber::FrameIntervalMs() const {
    CMutexLock lock(m_mutex);
    return m_pDevice != nullptr ? m_pDevice->FrameIntervalMs() : 0;
}

bool CFrameGrabber::ReportsOwnLosses() const {
    CMutexLock lock(m_mutex);
    return m_pDevice != nullptr && m_pDevice->ReportsOwnLosses();
}

std::shared_ptr<CPacketFeed> CFrameGrabber::PacketFeed() const {
    CMutexLock lock(m_formatMutex);
    return m_pFeed;
}

std::string CFrameGrabber::LastRefusal() const {
    CMutexLock lock(m_mutex);
    return m_szRefusal;
}

int64_t CFrameGrabber::LastFrameMs() const {
    CMutexLock lock(m_mutex);
    return m_nLastFrameMs;
}

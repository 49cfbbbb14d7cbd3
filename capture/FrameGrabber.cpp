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

CFrameGrabber::CFrameGrabber(const IClock& clock) : m_clock(clock) {}

CFrameGrabber::~CFrameGrabber() {
    Destroy();
    m_slot.Close();
}

bool CFrameGrabber::Create(int driver, int id) {
    std::lock_guard lock(m_mutex);
    if (IsWindow(m_hCapture)) {
        return false;
    }
    m_hCapture =
        capCreateCaptureWindowA(CaptureWindowName, WS_CHILD | WS_CLIPSIBLINGS, 0, 0,
                                CaptureWindowWidth, CaptureWindowHeight, nullptr, id, m_clock);
    if (m_hCapture == nullptr) {
        return false;
    }
    m_bDelivered = false;
    // The frame callback finds its grabber through the window's user data.
    if (m_hCapture->DriverConnect(driver) == 0 || m_hCapture->SetUserData(this) == 0 ||
        m_hCapture->SetCallbackFrame(&CFrameGrabber::FrameCallback) == 0 ||
        m_hCapture->SetPreview(0) == 0) {
        DestroyWindowLocked();
        return false;
    }
    ReadFormat();
    if (m_aFormat.empty()) {
        DestroyWindowLocked();
        return false;
    }
    return true;
}

void CFrameGrabber::Destroy() {
    std::lock_guard lock(m_mutex);
    DestroyWindowLocked();
}

void CFrameGrabber::DestroyWindowLocked() {
    if (IsWindow(m_hCapture)) {
        m_hCapture->SetCallbackFrame(nullptr);
        m_hCapture->DriverDisconnect();
        DestroyWindow(m_hCapture);
    }
    m_hCapture = nullptr;
}

bool CFrameGrabber::IsOpen() const {
    std::lock_guard lock(m_mutex);
    return IsWindow(m_hCapture);
}

void CFrameGrabber::UpdateFormat() {
    std::lock_guard lock(m_mutex);
    ReadFormat();
}

void CFrameGrabber::WaitUntilReady(const std::stop_token& stop) {
    std::lock_guard lock(m_mutex);
    if (IsWindow(m_hCapture) && m_hCapture->Device() != nullptr) {
        m_hCapture->Device()->WaitUntilReady(stop);
        ReadFormat();
    }
}

void CFrameGrabber::ReadFormat() {
    m_aFormat.clear();
    TakeFormat();
    const uint32_t headerSize = IsWindow(m_hCapture) ? m_hCapture->GetVideoFormatSize() : 0;
    // A block too short for a bitmap header, or too long for the message's 16-bit size
    // word, cannot describe a picture.
    if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > UINT16_MAX) {
        return;
    }
    std::vector<uint8_t> format(headerSize, 0);
    const uint32_t headerWord = sizeof(BITMAPINFOHEADER);
    std::memcpy(format.data(), &headerWord, sizeof headerWord);
    if (m_hCapture->GetVideoFormat(static_cast<uint16_t>(headerSize), format.data()) == 0) {
        return;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, format.data(), sizeof header);
    m_hCapture->Resize(header.biWidth, header.biHeight);
    m_aFormat = std::move(format);
    TakeFormat();
}

void CFrameGrabber::TakeFormat() {
    std::lock_guard lock(m_formatMutex);
    m_aReportedFormat = m_aFormat;
}

EGrabResult CFrameGrabber::Grab() {
    std::lock_guard lock(m_mutex);
    if (!IsWindow(m_hCapture) || m_aFormat.empty()) {
        return EGrabResult::Closed;
    }
    // The first grab goes out whatever the clock reads.
    if (m_bDelivered && m_clock.MonotonicMs() - m_nLastFrameMs <= GrabIntervalMs) {
        return EGrabResult::Throttled;
    }
    m_eLastResult = EGrabResult::Nothing;
    m_hCapture->GrabFrameNoStop();
    if (m_eLastResult == EGrabResult::Nothing && m_hCapture->DeviceLost()) {
        return EGrabResult::Lost;
    }
    return m_eLastResult;
}

int CFrameGrabber::FrameCallback(CCaptureWindow* hWnd, VIDEOHDR* pHeader) {
    auto* grabber = hWnd != nullptr ? static_cast<CFrameGrabber*>(hWnd->GetUserData()) : nullptr;
    if (grabber != nullptr && pHeader != nullptr && pHeader->lpData != nullptr) {
        grabber->OnFrame(pHeader->lpData, pHeader->dwBytesUsed);
    }
    return 0;
}

// Runs inside Grab, with the lock held.
void CFrameGrabber::OnFrame(const uint8_t* data, uint32_t bytes) {
    // The full monotonic time, not the message's 32 bits: clips and pacing compare it
    // with the ticks' time of the same clock.
    const int64_t time = m_clock.MonotonicMs();
    BITMAPINFOHEADER header;
    std::memcpy(&header, m_aFormat.data(), sizeof header);
    if (FramePixelBytes(header) != bytes) {
        // The driver may have changed its format by itself: read it again before the
        // picture is judged; a picture that still does not fit is never published.
        ReadFormat();
        if (m_aFormat.empty() || !ReadFrameHeader(m_aFormat.data(), m_aFormat.size(), header) ||
            FramePixelBytes(header) != bytes) {
            m_szRefusal = std::to_string(bytes) + " bytes for " + std::to_string(header.biWidth) +
                          " x " + std::to_string(header.biHeight) + " x " +
                          std::to_string(header.biBitCount) + ", which needs " +
                          std::to_string(FramePixelBytes(header));
            m_eLastResult = EGrabResult::WrongSize;
            return;
        }
    }
    m_nLastFrameMs = time;
    m_bDelivered = true;
    m_slot.Publish(std::make_shared<const CFrame>(
        m_aFormat.data(), static_cast<uint32_t>(m_aFormat.size()), data, bytes, ++m_nSerial, time));
    m_eLastResult = EGrabResult::Published;
}

std::vector<uint8_t> CFrameGrabber::FormatBlock() const {
    std::lock_guard lock(m_formatMutex);
    return m_aReportedFormat;
}

int CFrameGrabber::SetFormat(const std::vector<uint8_t>& block) {
    std::lock_guard lock(m_mutex);
    if (!IsWindow(m_hCapture) || block.empty()) {
        return 0;
    }
    const int answer =
        m_hCapture->SetVideoFormat(static_cast<uint32_t>(block.size()), block.data());
    ReadFormat();
    return answer;
}

std::vector<SFrameSize> CFrameGrabber::FrameSizes() {
    std::lock_guard lock(m_mutex);
    return IsWindow(m_hCapture) ? m_hCapture->GetFrameSizes() : std::vector<SFrameSize>{};
}

uint32_t CFrameGrabber::FrameIntervalMs() const {
    std::lock_guard lock(m_mutex);
    return IsWindow(m_hCapture) ? m_hCapture->FrameIntervalMs() : 0;
}

bool CFrameGrabber::ReportsOwnLosses() const {
    std::lock_guard lock(m_mutex);
    return IsWindow(m_hCapture) && m_hCapture->ReportsOwnLosses();
}

std::string CFrameGrabber::LastRefusal() const {
    std::lock_guard lock(m_mutex);
    return m_szRefusal;
}

int64_t CFrameGrabber::LastFrameMs() const {
    std::lock_guard lock(m_mutex);
    return m_nLastFrameMs;
}

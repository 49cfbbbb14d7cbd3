#include "capture/FrameGrabber.h"

#include "platform/CaptureWindow.h"
#include "platform/FrameFormat.h"
#include "platform/MilliClock.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr const char* CaptureWindowName = "AviCap_FrameGrabber_lite";
constexpr int CaptureWindowWidth = 160;
constexpr int CaptureWindowHeight = 120;

} // namespace

CFrameGrabber* CFrameGrabber::s_pActiveGrabber = nullptr;
bool CFrameGrabber::s_bInCallback = false;

CFrameGrabber::CFrameGrabber() = default;

CFrameGrabber::~CFrameGrabber() {
    ReleaseFrame();
    DestroyWindow(m_hCapture);
}

CCaptureWindow* CFrameGrabber::Create(int x, int y, void* parent, int driver, int id) {
    if (s_pActiveGrabber != nullptr || IsWindow(m_hCapture)) {
        return nullptr;
    }
    m_hCapture = capCreateCaptureWindowA(CaptureWindowName, WS_CHILD | WS_CLIPSIBLINGS, x, y,
                                         CaptureWindowWidth, CaptureWindowHeight, parent, id);
    if (m_hCapture == nullptr) {
        return nullptr;
    }
    m_bDelivered = false;
    auto fail = [this]() -> CCaptureWindow* {
        DestroyWindow(m_hCapture);
        m_hCapture = nullptr;
        return nullptr;
    };
    if (m_hCapture->DriverConnect(driver) == 0 ||
        m_hCapture->SetCallbackFrame(&CFrameGrabber::FrameCallback) == 0 ||
        m_hCapture->SetPreview(0) == 0) {
        return fail();
    }
    m_hCapture->SetDestroyHandler([this] { OnDestroy(); });
    UpdateFormat();
    if (m_pFrame == nullptr) {
        return fail();
    }
    s_pActiveGrabber = this;
    return m_hCapture;
}

void CFrameGrabber::UpdateFormat() {
    const uint32_t headerSize = IsWindow(m_hCapture) ? m_hCapture->GetVideoFormatSize() : 0;
    // A block too short for a bitmap header, or too long for the message's 16-bit size
    // word, cannot describe a picture.
    if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > UINT16_MAX) {
        ReleaseFrame();
        return;
    }
    std::vector<uint8_t> format(headerSize, 0);
    const uint32_t headerWord = sizeof(BITMAPINFOHEADER);
    std::memcpy(format.data(), &headerWord, sizeof headerWord);
    if (!IsWindow(m_hCapture) ||
        m_hCapture->GetVideoFormat(static_cast<uint16_t>(headerSize), format.data()) == 0) {
        ReleaseFrame();
        return;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, format.data(), sizeof header);
    m_hCapture->Resize(header.biWidth, header.biHeight);

    const uint64_t needed = uint64_t{headerSize} + FramePixelBytes(header);
    if (needed > m_nCapacity || m_pMemory == nullptr) {
        ReleaseFrame();
        const uint64_t size = needed + FrameSlack;
        if (size > UINT32_MAX) {
            return;
        }
        m_pMemory.reset(new (std::nothrow) uint8_t[size]());
        if (m_pMemory == nullptr) {
            return;
        }
        m_nCapacity = static_cast<uint32_t>(size);
    }
    m_pFrame = m_pMemory.get();
    m_nHeaderSize = static_cast<int32_t>(headerSize);
    std::memcpy(m_pFrame, format.data(), headerSize);
}

uint8_t* CFrameGrabber::GetFrameInfo(int grab) {
    Grab(grab);
    return m_pFrame;
}

uint8_t* CFrameGrabber::GetFrameBits(int grab) {
    Grab(grab);
    return m_pFrame != nullptr ? m_pFrame + m_nHeaderSize : nullptr;
}

void CFrameGrabber::Grab(int grab) {
    if (m_pFrame == nullptr || grab != 1 || !IsWindow(m_hCapture)) {
        return;
    }
    // Unsigned difference, so the clock's wrap at 32 bits is harmless. The first grab
    // goes out whatever the clock reads.
    if (!m_bDelivered || timeGetTime() - m_dwLastFrameTime > GrabIntervalMs) {
        m_hCapture->GrabFrameNoStop();
    }
}

int CFrameGrabber::FrameCallback(CCaptureWindow*, VIDEOHDR* pHeader) {
    if (s_pActiveGrabber == nullptr || pHeader == nullptr) {
        return 0;
    }
    s_bInCallback = true;
    s_pActiveGrabber->OnFrame(pHeader->lpData, pHeader->dwBytesUsed);
    s_bInCallback = false;
    return 0;
}

void CFrameGrabber::OnFrame(const uint8_t* data, uint32_t bytes) {
    if (!s_bInCallback || m_pFrame == nullptr || data == nullptr) {
        return;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, m_pFrame, sizeof header);
    // The stored format decides the size; a shorter picture is never read past its end.
    const uint32_t size = std::min(FramePixelBytes(header), bytes);
    std::memcpy(m_pFrame + m_nHeaderSize, data, size);
    m_dwLastFrameTime = timeGetTime();
    m_bDelivered = true;
}

void CFrameGrabber::OnDestroy() {
    if (s_pActiveGrabber == this) {
        if (IsWindow(m_hCapture)) {
            m_hCapture->SetCallbackFrame(nullptr);
        }
        if (IsWindow(m_hCapture)) {
            m_hCapture->DriverDisconnect();
        }
        s_pActiveGrabber = nullptr;
    }
    // The window is gone after this handler; the handle must not be used again.
    m_hCapture = nullptr;
}

void CFrameGrabber::ReleaseFrame() {
    m_pMemory.reset();
    m_nCapacity = 0;
    m_pFrame = nullptr;
    m_nHeaderSize = 0;
}

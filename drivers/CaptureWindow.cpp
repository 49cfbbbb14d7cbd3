#include "drivers/CaptureWindow.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

// The windows that exist, so a stale handle can be recognised without touching it. Capture
// threads ask while the user-interface thread creates and destroys windows.
struct SLiveWindows {
    std::mutex mutex;
    std::unordered_set<const CCaptureWindow*> windows;
};

SLiveWindows& LiveWindows() {
    static SLiveWindows live;
    return live;
}

void AddLiveWindow(const CCaptureWindow* hWnd) {
    SLiveWindows& live = LiveWindows();
    std::lock_guard lock(live.mutex);
    live.windows.insert(hWnd);
}

void RemoveLiveWindow(const CCaptureWindow* hWnd) {
    SLiveWindows& live = LiveWindows();
    std::lock_guard lock(live.mutex);
    live.windows.erase(hWnd);
}

void CopyCut(const std::string& text, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return;
    }
    const size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

} // namespace

CCaptureWindow::CCaptureWindow(const std::string& name, int x, int y, int width, int height,
                               void* parent, int id, const IClock& clock)
    : m_sName(name), m_nX(x), m_nY(y), m_nWidth(width), m_nHeight(height), m_pParent(parent),
      m_nId(id), m_clock(clock) {
    AddLiveWindow(this);
}

CCaptureWindow::~CCaptureWindow() {
    if (auto handler = std::move(m_fnOnDestroy)) {
        handler();
    }
    RemoveLiveWindow(this);
    m_pDevice.reset();
    m_pDriver.reset();
}

int CCaptureWindow::DriverConnect(int index) {
    if (m_pDevice) {
        return 0;
    }
    std::shared_ptr<ICaptureDriver> driver = CaptureDriverAt(index);
    if (!driver) {
        return 0;
    }
    m_pDevice = driver->Open(m_clock);
    if (!m_pDevice) {
        return 0;
    }
    m_pDriver = std::move(driver);
    return 1;
}

int CCaptureWindow::DriverDisconnect() {
    if (!m_pDevice) {
        return 0;
    }
    m_pDevice.reset();
    m_pDriver.reset();
    m_fnCallback = nullptr;
    return 1;
}

int CCaptureWindow::SetCallbackFrame(CaptureFrameCallback callback) {
    if (!m_pDevice) {
        return 0;
    }
    m_fnCallback = callback;
    return 1;
}

int CCaptureWindow::SetPreview(int on) {
    if (!m_pDevice) {
        return 0;
    }
    // Nothing is ever shown: preview off is all the program asks for.
    return on == 0 ? 1 : 0;
}

uint32_t CCaptureWindow::GetVideoFormatSize() {
    return m_pDevice ? m_pDevice->FormatSize() : 0;
}

int CCaptureWindow::GetVideoFormat(uint16_t size, void* block) {
    if (!m_pDevice || block == nullptr || size == 0) {
        return 0;
    }
    return m_pDevice->GetFormat(block, size) ? 1 : 0;
}

int CCaptureWindow::SetVideoFormat(uint32_t size, const void* block) {
    if (!m_pDevice || block == nullptr) {
        return 0;
    }
    return m_pDevice->SetFormat(block, size);
}

int CCaptureWindow::GrabFrameNoStop() {
    if (!m_pDevice) {
        return 0;
    }
    uint32_t bytes = 0;
    const uint8_t* data = m_pDevice->GrabFrame(bytes);
    if (data == nullptr) {
        return 0;
    }
    if (m_fnCallback != nullptr) {
        // The message's 32-bit millisecond time: the clock's, wrapping.
        VIDEOHDR header{data, bytes, bytes, static_cast<uint32_t>(m_clock.MonotonicMs())};
        m_fnCallback(this, &header);
    }
    return 1;
}

int CCaptureWindow::SetUserData(void* data) {
    m_pUserData = data;
    return 1;
}

std::vector<SFrameSize> CCaptureWindow::GetFrameSizes() {
    return m_pDevice ? m_pDevice->FrameSizes() : std::vector<SFrameSize>{};
}

bool CCaptureWindow::DeviceLost() const {
    return m_pDevice && m_pDevice->IsLost();
}

uint32_t CCaptureWindow::FrameIntervalMs() const {
    return m_pDevice ? m_pDevice->FrameIntervalMs() : 0;
}

bool CCaptureWindow::ReportsOwnLosses() const {
    return m_pDevice && m_pDevice->ReportsOwnLosses();
}

void CCaptureWindow::Resize(int width, int height) {
    m_nWidth = width;
    m_nHeight = height;
}

int capGetDriverDescriptionA(int index, char* name, int nameSize, char* version, int versionSize) {
    CopyCut("", name, nameSize);
    CopyCut("", version, versionSize);
    std::shared_ptr<ICaptureDriver> driver = CaptureDriverAt(index);
    std::string description;
    if (!driver || !driver->Describe(description)) {
        return 0;
    }
    CopyCut(description, name, nameSize);
    return 1;
}

CCaptureWindow* capCreateCaptureWindowA(const char* name, uint32_t, int x, int y, int width,
                                        int height, void* parent, int id, const IClock& clock) {
    return new CCaptureWindow(name != nullptr ? name : "", x, y, width, height, parent, id, clock);
}

bool IsWindow(const CCaptureWindow* hWnd) {
    if (hWnd == nullptr) {
        return false;
    }
    SLiveWindows& live = LiveWindows();
    std::lock_guard lock(live.mutex);
    return live.windows.count(hWnd) != 0;
}

void DestroyWindow(CCaptureWindow* hWnd) {
    if (IsWindow(hWnd)) {
        delete hWnd;
    }
}

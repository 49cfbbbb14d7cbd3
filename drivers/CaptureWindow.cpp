#include "drivers/CaptureWindow.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

// The windows that exist, so a stale handle can be recognised without touching it. Windows
// are made and destroyed on several threads (start-up, the openers of network rows, capture
// threads reopening a device that came back); grabs never ask.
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

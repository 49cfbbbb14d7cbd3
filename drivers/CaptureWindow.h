#pragma once

#include "drivers/CaptureDriver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IClock;

// A hidden capture window bound to at most one driver: how a source is connected, its
// format read and set, and disconnected. One method per capture message; each answers as
// the message does (0 for failure), and answers 0 when no driver is connected. Pictures do
// not come through the window: the capture thread grabs from Device() itself, straight into
// the frame it publishes. One thread at a time uses a window (its owner serialises the
// calls).
class CCaptureWindow {
public:
    // Devices opened here keep their time on clock, which outlives the window.
    CCaptureWindow(const std::string& name, int x, int y, int width, int height, void* parent,
                   int id, const IClock& clock);
    // Runs the destroy handler while the window still exists, then releases the driver.
    ~CCaptureWindow();
    CCaptureWindow(const CCaptureWindow&) = delete;
    CCaptureWindow& operator=(const CCaptureWindow&) = delete;

    int DriverConnect(int index);                         // WM_CAP_DRIVER_CONNECT
    int DriverDisconnect();                               // WM_CAP_DRIVER_DISCONNECT
    int SetPreview(int on);                               // WM_CAP_SET_PREVIEW
    uint32_t GetVideoFormatSize();                        // WM_CAP_GET_VIDEOFORMAT (0, 0)
    int GetVideoFormat(uint16_t size, void* block);       // WM_CAP_GET_VIDEOFORMAT
    int SetVideoFormat(uint32_t size, const void* block); // WM_CAP_SET_VIDEOFORMAT

    // The connected device, null without one: its grabs and whatever is no capture message.
    ICaptureDevice* Device() const { return m_pDevice.get(); }

    // Size change without moving the window or changing its z-order.
    void Resize(int width, int height);
    // The handler of the window's destruction (the owner's subclassing).
    void SetDestroyHandler(std::function<void()> handler) { m_fnOnDestroy = std::move(handler); }

    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    int X() const { return m_nX; }
    int Y() const { return m_nY; }
    int Id() const { return m_nId; }
    void* Parent() const { return m_pParent; }
    const std::string& Name() const { return m_sName; }
    // Capture windows are never shown.
    bool IsVisible() const { return false; }

private:
    std::string m_sName;
    int m_nX, m_nY, m_nWidth, m_nHeight;
    void* m_pParent;
    int m_nId;
    const IClock& m_clock;
    std::shared_ptr<ICaptureDriver> m_pDriver; // kept alive while its device is open
    std::unique_ptr<ICaptureDevice> m_pDevice;
    std::function<void()> m_fnOnDestroy;
};

// Window style bits as the capture window is created with (no visible flag).
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;

// Copies the description of driver index (0..9) into name, cut to nameSize - 1
// characters; exactly 1 when a driver is present there, else 0.
int capGetDriverDescriptionA(int index, char* name, int nameSize, char* version, int versionSize);
// A new hidden capture window on the program's clock; null on failure.
CCaptureWindow* capCreateCaptureWindowA(const char* name, uint32_t style, int x, int y, int width,
                                        int height, void* parent, int id, const IClock& clock);
// True while the window has not been destroyed. Never dereferences hWnd. Any thread.
bool IsWindow(const CCaptureWindow* hWnd);
// Destroys the window (its destroy handler runs first); nothing when it does not exist.
void DestroyWindow(CCaptureWindow* hWnd);

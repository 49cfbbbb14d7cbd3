#pragma once

#include "drivers/CaptureDriver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCaptureWindow;
class IClock;

// What the frame callback receives: the captured picture, read for its data pointer.
struct VIDEOHDR {
    const uint8_t* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesUsed;
    uint32_t dwTimeCaptured;
};

using CaptureFrameCallback = int (*)(CCaptureWindow* hWnd, VIDEOHDR* pHeader);

// A hidden capture window bound to at most one driver. One method per capture message;
// each answers as the message does (0 for failure), and answers 0 when no driver is
// connected. One thread at a time uses a window (its owner serialises the calls).
class CCaptureWindow {
public:
    // Devices opened here, and the pictures' times, run on clock, which outlives the window.
    CCaptureWindow(const std::string& name, int x, int y, int width, int height, void* parent,
                   int id, const IClock& clock);
    // Runs the destroy handler while the window still exists, then releases the driver.
    ~CCaptureWindow();
    CCaptureWindow(const CCaptureWindow&) = delete;
    CCaptureWindow& operator=(const CCaptureWindow&) = delete;

    int DriverConnect(int index);                         // WM_CAP_DRIVER_CONNECT
    int DriverDisconnect();                               // WM_CAP_DRIVER_DISCONNECT
    int SetCallbackFrame(CaptureFrameCallback callback);  // WM_CAP_SET_CALLBACK_FRAME
    int SetPreview(int on);                               // WM_CAP_SET_PREVIEW
    uint32_t GetVideoFormatSize();                        // WM_CAP_GET_VIDEOFORMAT (0, 0)
    int GetVideoFormat(uint16_t size, void* block);       // WM_CAP_GET_VIDEOFORMAT
    int SetVideoFormat(uint32_t size, const void* block); // WM_CAP_SET_VIDEOFORMAT
    int GrabFrameNoStop();                                // WM_CAP_GRAB_FRAME_NOSTOP
    int SetUserData(void* data);                          // WM_CAP_SET_USER_DATA
    void* GetUserData() const { return m_pUserData; }     // WM_CAP_GET_USER_DATA

    // The connected device's own picture sizes (empty without a device).
    std::vector<SFrameSize> GetFrameSizes();
    // True when the connected device has gone; false while none is connected.
    bool DeviceLost() const;
    // Milliseconds between two pictures of a device that draws on request (0: it waits).
    uint32_t FrameIntervalMs() const;
    // True when the connected device reports its own losses.
    bool ReportsOwnLosses() const;
    // The connected device, null without one: for calls that are no capture message.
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
    CaptureFrameCallback m_fnCallback = nullptr;
    void* m_pUserData = nullptr;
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

#pragma once

#include <cstdint>
#include <memory>

class CCaptureWindow;
struct VIDEOHDR;

// The capture device of one video source and the memory of its latest frame (format
// block, then pixels). Only the main frame's grab timer grabs (grab = 1); every other
// reader passes 0 and gets pointers into the frame memory, never copies.
// At most one device is open in the process at a time.
class CFrameGrabber {
public:
    CFrameGrabber();
    ~CFrameGrabber();
    CFrameGrabber(const CFrameGrabber&) = delete;
    CFrameGrabber& operator=(const CFrameGrabber&) = delete;

    // Opens driver `driver` behind a new capture window; null on failure.
    CCaptureWindow* Create(int x, int y, void* parent, int driver, int id);
    // Re-reads the driver's current format into the frame memory.
    void UpdateFormat();
    // The start of the frame (its format block) / its pixels; null without frame memory.
    uint8_t* GetFrameInfo(int grab);
    uint8_t* GetFrameBits(int grab);

    CCaptureWindow* m_hCapture = nullptr;
    int32_t m_nHeaderSize = 0;
    uint8_t* m_pFrame = nullptr;
    uint32_t m_dwLastFrameTime = 0;

    // The device whose capture window is open (the frame callback's target), or null.
    static CFrameGrabber* s_pActiveGrabber;
    // True only while the frame callback runs.
    static bool s_bInCallback;

    // Size of the frame block in bytes (0 without one).
    uint32_t FrameCapacity() const { return m_nCapacity; }

    // Grabs need strictly more than this since the last arrival.
    static constexpr uint32_t GrabIntervalMs = 20;
    // Spare bytes beyond what a format needs.
    static constexpr uint32_t FrameSlack = 256;

private:
    static int FrameCallback(CCaptureWindow* hWnd, VIDEOHDR* pHeader);
    void OnFrame(const uint8_t* data, uint32_t bytes);
    void OnDestroy();
    void ReleaseFrame();
    void Grab(int grab);

    std::unique_ptr<uint8_t[]> m_pMemory; // the one frame block
    uint32_t m_nCapacity = 0;             // its size in bytes
    bool m_bDelivered = false;            // a picture has arrived since Create
};

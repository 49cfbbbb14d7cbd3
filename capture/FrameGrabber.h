#pragma once

#include <cstdint>

class CCaptureWindow;

// The capture device of one video source and the memory of its latest frame (format
// block, then pixels). Only the main frame's grab timer grabs (grab = 1); every other
// reader passes 0 and gets pointers into the frame memory, never copies.
// The capture work fills in the private side and the bodies.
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
};

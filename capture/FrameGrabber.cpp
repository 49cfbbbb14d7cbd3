#include "capture/FrameGrabber.h"

// The capture device arrives with the capture work.
CFrameGrabber::CFrameGrabber() = default;
CFrameGrabber::~CFrameGrabber() = default;

CCaptureWindow* CFrameGrabber::Create(int, int, void*, int, int) {
    return nullptr;
}

void CFrameGrabber::UpdateFormat() {}

uint8_t* CFrameGrabber::GetFrameInfo(int) {
    return m_pFrame;
}

uint8_t* CFrameGrabber::GetFrameBits(int) {
    return m_pFrame ? m_pFrame + m_nHeaderSize : nullptr;
}

#pragma once

#include "camera/CameraSettings.h"
#include "capture/FrameSource.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPlatform;
class CFtpSession;

constexpr int ViewTimerId = 3;
constexpr int ViewTickMs = 400;

// Event causes, passed to the storage step and the log.
constexpr int CauseMotion = 0;
constexpr int CauseCapture = 1;

// What one pixel pass found: the changed pixels and the strongest change (colour mode).
struct CPassResult {
    uint32_t nChanged = 0;
    int32_t nStrongest = 0;
    uint32_t nStrongestOffset = 0;
    int32_t nRed = 0;
    int32_t nGreen = 0;
    int32_t nBlue = 0;
};

// The camera's colour filter applied in place to nBytes of pixels of the given depth.
void FilterFrame(const CCameraSettings& settings, int bitCount, uint8_t* pBits, uint32_t nBytes);

// One pass over nBytes: filters the current pixels of pWork and the reference pixels of
// pReference, compares them and writes the filtered current pixels back into pWork.
CPassResult RunPixelPass(const CCameraSettings& settings, int bitCount, uint8_t* pWork,
                         const uint8_t* pReference, uint32_t nBytes);

// The processing state and operations of one camera view, without a window: the view
// calls Tick() from its drawing and then paints FrameInfo() with m_pWorkBits.
class CCameraEngine {
public:
    CCameraEngine(const CCameraSettings* pSettings, CPlatform* pPlatform);
    virtual ~CCameraEngine();
    CCameraEngine(const CCameraEngine&) = delete;
    CCameraEngine& operator=(const CCameraEngine&) = delete;

    // Steps 1 to 3 of a tick (source check, frame, copy), then ProcessFrame. False when the
    // camera has no usable source or its source no frame, or the frame is not 16 or 24 bits
    // or does not fit the buffers: nothing is to be drawn.
    bool Tick();
    // Filter, compare, motion decision, schedule decision, over m_pWorkBits.
    void ProcessFrame();
    void CountMotionTick();

    // The storage step of one event and its log line; virtual so tests can observe calls.
    virtual void StoreImage(int cause);
    virtual void WriteLogEntry(int cause, int x, int y, int red, int green, int blue);
    // Writes a bitmap file of the filtered frame; 1 when written, 0 when not created.
    int WriteBitmapFile(const std::string& path, const BITMAPINFOHEADER* pInfo);
    void RunUserProgram();

    // FTP connection set-up, once, at the view's first activation.
    void ConnectFtp();
    // Puts a file just written when the cause's FTP flag is on and a connection exists.
    void UploadFile(int cause, const std::string& path);

    // The format block of the frame of the last tick; null before the first tick and after
    // a tick that returned false.
    const BITMAPINFOHEADER* FrameInfo() const { return m_pFrame ? &m_pFrame->Info() : nullptr; }

    const CCameraSettings* m_pSettings;
    CPlatform* m_pPlatform;
    IFrameSource* m_pMainFrame = nullptr; // set at the view's first activation
    std::vector<uint8_t> m_pWorkBits;
    std::vector<uint8_t> m_pReferenceBits;
    int32_t m_nSequence = 0;
    int32_t m_nMotionTicks = 0;
    int32_t m_nScheduleCountdown = 1;
    int32_t m_bActionDue = 0;
    int32_t m_nPurgedUpTo = 0;
    int32_t m_bLogStarted = 0;
    std::unique_ptr<CFtpSession> m_pFtpConnection;

private:
    FramePtr m_pFrame; // the frame of the last tick, kept for its format block
};

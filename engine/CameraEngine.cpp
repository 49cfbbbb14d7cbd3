#include "engine/CameraEngine.h"

#include "platform/FtpSession.h"

// The processing cycle arrives with the detection engine work.
CCameraEngine::CCameraEngine(const CCameraSettings* pSettings, CPlatform* pPlatform)
    : m_pSettings(pSettings), m_pPlatform(pPlatform), m_pWorkBits(FrameBufferSize, 0),
      m_pReferenceBits(FrameBufferSize, 0) {}

CCameraEngine::~CCameraEngine() = default;

bool CCameraEngine::Tick() {
    return false;
}

void CCameraEngine::ProcessFrame() {}

void CCameraEngine::CountMotionTick() {}

void FilterFrame(const CCameraSettings&, int, uint8_t*, uint32_t) {}

CPassResult RunPixelPass(const CCameraSettings&, int, uint8_t*, const uint8_t*, uint32_t) {
    return {};
}

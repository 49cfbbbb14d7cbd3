#pragma once

#include "camera/CameraSettings.h"
#include "capture/VideoSourceTable.h"
#include "drivers/VirtualDrivers.h"
#include "platform/StandardErrorSink.h"
#include "tests/support/FakeCaptureDriver.h"
#include "tests/support/NextPictures.h"
#include "tests/support/SteppedClock.h"

#include <memory>
#include <string>

// The pattern driver as the only video source, at 160 x 120 x 24, on a stepped clock that
// each Grab() moves on by one frame interval before the source's next picture.
class CPatternSource {
public:
    CPatternSource() {
        m_table.ProbeFormats();
        m_table.SetCurrentFormat(0, {Width, Height, BitCount, 0});
        m_table.ApplyCurrentFormat(0);
    }
    CPatternSource(const CPatternSource&) = delete;
    CPatternSource& operator=(const CPatternSource&) = delete;

    bool Grab() {
        m_clock.Step(VirtualFrameIntervalMs);
        return TakeNextPictures(m_table);
    }
    CVideoSourceTable& Table() { return m_table; }
    // A new camera storing into folder that watches the source and acts on every tick
    // (detection level 0: the moving square always changes some pixels; no detection time).
    static CCameraSettings Camera(const std::string& folder) {
        CCameraSettings settings;
        FillNewCameraDefaults(settings, folder);
        settings.m_nVideoSource = 0;
        settings.m_nDetectionLevel = 0;
        settings.m_dDetectionTime = 0.0;
        return settings;
    }

    static constexpr int Width = 160;
    static constexpr int Height = 120;
    static constexpr int BitCount = 24;

private:
    CSteppedClock m_clock;
    CScopedCaptureDrivers m_drivers{{std::make_shared<CPatternDriver>()}};
    CStandardErrorSink m_diagnostics;
    CVideoSourceTable m_table{m_clock, m_diagnostics};
};

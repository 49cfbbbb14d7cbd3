#pragma once

#include "capture/FrameGrabber.h"
#include "engine/FrameSource.h"

#include <cstdint>

class CCaptureWindow;

constexpr int MaxSources = 10; // driver indices 0..9 are examined
constexpr int MaxFormats = 10; // format slots per source
constexpr int MaxRows = 100;   // shape of the per-row members
constexpr int DriverNameSize = 100;
constexpr int FrameTimerId = 2;
constexpr int FrameTickMs = 100;

// The video sources found at start-up, their capture devices, the formats each accepts
// and the one it delivers. The main frame is one (it derives from this class and
// provides the grab timer); tests use it directly.
class CVideoSourceTable : public IFrameSource {
public:
    CVideoSourceTable();
    ~CVideoSourceTable() override;

    // Finds the drivers 0..9, opens what opens, probes the candidate formats.
    void ProbeFormats();
    // Sends row s's current-format members to its driver (grab timer stopped around it).
    void ApplyCurrentFormat(int s);
    // The grab timer's tick: one grab request per row, in row order.
    void GrabAll();

    virtual void StopGrabTimer() {}
    virtual void StartGrabTimer() {}

    int SourceCount() const override { return m_nSourceCount; }
    FrameRef LatestFrame(int source) override;

    // Candidate lists, each ended by -1.
    int32_t m_aProbeWidth[4] = {160, 320, 640, -1};
    int32_t m_aProbeHeight[4] = {120, 240, 480, -1};
    int32_t m_aProbeBitCount[3] = {16, 24, -1};
    int32_t m_aProbeCompression[2] = {0, -1};

    int32_t m_nSourceCount = 0;
    char m_apszDriverName[MaxRows][DriverNameSize] = {};
    int32_t m_aDriverIndex[MaxRows] = {};
    CFrameGrabber m_aGrabber[MaxRows];
    CCaptureWindow* m_ahCapWnd[MaxRows] = {};
    int32_t m_aFormatCount[MaxSources] = {};
    int32_t m_aFormatWidth[MaxSources][MaxFormats] = {};
    int32_t m_aFormatHeight[MaxSources][MaxFormats] = {};
    int32_t m_aFormatBitCount[MaxSources][MaxFormats] = {};
    int32_t m_aFormatCompression[MaxSources][MaxFormats] = {};
    int32_t m_aCurWidth[MaxSources] = {};
    int32_t m_aCurHeight[MaxSources] = {};
    int32_t m_aCurBitCount[MaxSources] = {};
    int32_t m_aCurCompression[MaxSources] = {};
    int32_t m_nSheetSource = -999;

private:
    // Row s's current-format members from the format its Frame holds.
    void TakeDeliveredFormat(int s);
};

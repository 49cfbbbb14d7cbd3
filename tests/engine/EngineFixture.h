#pragma once

#include "actions/ActionChain.h"
#include "engine/CameraEngine.h"
#include "platform/SystemPlatform.h"
#include "tests/DiagnosticLog.h"
#include "tests/TempDir.h"
#include "tests/support/SteppedClock.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// A frame held by the test: its format block and its pixels.
struct CTestFrame {
    BITMAPINFOHEADER info = {};
    std::vector<uint8_t> bits;

    CTestFrame(int32_t width, int32_t height, uint16_t bitCount) {
        info.biSize = sizeof(BITMAPINFOHEADER);
        info.biWidth = width;
        info.biHeight = height;
        info.biPlanes = 1;
        info.biBitCount = bitCount;
        info.biCompression = BI_RGB;
        info.biSizeImage = uint32_t(width * height * (bitCount / 8));
        bits.assign(info.biSizeImage, 0);
    }
    void Fill(uint8_t value) { std::memset(bits.data(), value, bits.size()); }
    void SetPixel24(int index, uint8_t blue, uint8_t green, uint8_t red) {
        bits[size_t(index) * 3] = blue;
        bits[size_t(index) * 3 + 1] = green;
        bits[size_t(index) * 3 + 2] = red;
    }
    void SetWord(int index, uint16_t word) {
        bits[size_t(index) * 2] = uint8_t(word);
        bits[size_t(index) * 2 + 1] = uint8_t(word >> 8);
    }
};

// A source table of fixed rows; each row shows whatever frame the test points it at.
class CTestFrameSource : public IFrameSource {
public:
    int SourceCount() const override { return m_nCount; }
    // A frame of the test frame's present contents, as the capture side would publish it.
    FramePtr LatestFrame(int source) const override {
        ++m_nReads;
        m_nLastSource = source;
        if (m_pFrame == nullptr) {
            return nullptr;
        }
        return MakeFrame(m_pFrame->info, m_pFrame->bits.data(), uint32_t(m_pFrame->bits.size()));
    }

    int m_nCount = 1;
    CTestFrame* m_pFrame = nullptr;
    mutable int m_nReads = 0;
    mutable int m_nLastSource = -1;
};

// One call the cycle made into the event actions.
struct CEventCall {
    bool bLog = false;
    ECause eCause = ECause::Motion;
    int nSequence = 0;
    int x = 0, y = 0, red = 0, green = 0, blue = 0;

    bool operator==(const CEventCall&) const = default;
};

inline CEventCall StoreCall(ECause cause, int sequence) {
    return {false, cause, sequence};
}

inline CEventCall LogCall(ECause cause, int sequence, int x, int y, int red, int green, int blue) {
    return {true, cause, sequence, x, y, red, green, blue};
}

// Added after the real chain: records what reached the storage step and, when the log is
// on, the log line.
class CRecordingAction : public IEventAction {
public:
    explicit CRecordingAction(std::vector<CEventCall>& calls) : m_calls(calls) {}
    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override {
        m_pSettings = pSettings;
    }
    void OnEvent(CEvent& event) override {
        m_calls.push_back(StoreCall(event.eCause, event.nSequence));
        if (m_pSettings->m_bStoreLog == 1) {
            m_calls.push_back(LogCall(event.eCause, event.nSequence, event.nX, event.nY, event.nRed,
                                      event.nGreen, event.nBlue));
        }
    }

private:
    std::vector<CEventCall>& m_calls;
    std::shared_ptr<const CCameraSettings> m_pSettings;
};

// A camera on source 0 with the defaults of a new camera, its files in a temporary folder,
// nothing stored or logged unless a test turns it on. The test changes m_settings; every
// tick runs with a snapshot of them.
class CEngineTest {
public:
    CEngineTest() : m_engine(m_clock, m_platform, m_log, &m_source, nullptr, BuildEventActions) {
        UseDefaults();
    }
    // A camera on other sources (none when null).
    explicit CEngineTest(const IFrameSource* pSources)
        : m_engine(m_clock, m_platform, m_log, pSources, nullptr, BuildEventActions) {
        UseDefaults();
    }

private:
    void UseDefaults() {
        FillNewCameraDefaults(m_settings, m_dir.Path() + "/");
        m_settings.m_nVideoSource = 0;
        m_settings.m_bSaveDib = 0;
        m_settings.m_bStoreLog = 0;
        m_settings.m_nMarginLevel = 0;
        m_settings.m_nDetectionLevel = 0;
        m_settings.m_dDetectionTime = 0.0; // every motion tick acts at once
        m_engine.AddAction(std::make_unique<CRecordingAction>(m_calls));
    }

public:
    // One tick on the source's present frame.
    bool Tick() {
        m_engine.SetSettings(std::make_shared<const CCameraSettings>(m_settings));
        return m_engine.Tick();
    }
    bool Tick(CTestFrame& frame) {
        m_source.m_pFrame = &frame;
        return Tick();
    }
    size_t StoreCount() const {
        size_t count = 0;
        for (const CEventCall& call : m_calls) {
            count += call.bLog ? 0 : 1;
        }
        return count;
    }
    const std::vector<uint8_t>& Work() const { return m_engine.WorkBuffer(); }

    CTempDir m_dir;
    CCameraSettings m_settings;
    CSteppedClock m_clock{1000000}; // calendar time pinned until a test sets it
    CSystemPlatform m_platform;
    CDiagnosticLog m_log;
    CTestFrameSource m_source;
    std::vector<CEventCall> m_calls;
    CCameraEngine m_engine;
};

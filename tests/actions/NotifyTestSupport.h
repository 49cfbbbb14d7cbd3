#pragma once

#include "event/EventAction.h"
#include "platform/AppConfig.h"
#include "platform/DiagnosticSink.h"
#include "platform/Diagnostics.h"
#include "platform/FrameFormat.h"
#include "platform/SystemClock.h"
#include "tests/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A calendar that is pinned (local time one hour east of UTC; monotonic time is the
// machine's) and a sink which keeps every diagnostic instead of printing it; reports come
// from the actions' own threads.
class CNotifyPlatform : public CSystemClock, public IDiagnosticSink {
public:
    static constexpr long OffsetS = 3600;

    int64_t Now() const override { return m_nNow; }
    std::tm LocalTime(int64_t time) const override {
        const std::time_t t = static_cast<std::time_t>(time + OffsetS);
        std::tm result{};
        gmtime_r(&t, &result);
        result.tm_gmtoff = OffsetS;
        return result;
    }
    void Report(const CDiagnostic& diagnostic) const override {
        std::lock_guard lock(m_mutex);
        m_aLines.push_back(diagnostic.Line());
    }

    std::vector<std::string> Lines() const {
        std::lock_guard lock(m_mutex);
        return m_aLines;
    }
    // How many reports hold text.
    size_t Count(const std::string& text) const {
        std::lock_guard lock(m_mutex);
        return std::count_if(m_aLines.begin(), m_aLines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    std::string All() const {
        std::string all;
        for (const std::string& line : Lines()) {
            all += line + "\n";
        }
        return all;
    }

    std::atomic<int64_t> m_nNow{983541909}; // 2001-03-02 14:05:09 UTC

private:
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_aLines;
};

// Polls until the predicate holds, at most a few seconds; true when it did.
template <typename Predicate> bool Eventually(Predicate done, int seconds = 15) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A small 24-bit frame, bottom row first: the top half blue, the bottom half red, so a
// picture upside down shows at once.
class CTestFrame {
public:
    static constexpr int Width = 32;
    static constexpr int Height = 16;

    explicit CTestFrame(int bitCount = 24) : m_info(MakeFrameHeader(Width, Height, bitCount)) {
        m_aBits.resize(m_info.biSizeImage);
        const int bytes = bitCount / 8;
        for (int row = 0; row < Height; ++row) {
            const bool bottom = row < Height / 2; // memory row 0 is the picture's bottom
            for (int x = 0; x < Width; ++x) {
                StorePixel(&m_aBits[(size_t(row) * Width + x) * bytes], bitCount, bottom ? 0 : 255,
                           0, bottom ? 255 : 0);
            }
        }
    }

    // An event of this frame.
    CEvent Event(ECause cause, int32_t sequence, int64_t time) const {
        CEvent event;
        event.eCause = cause;
        event.nSequence = sequence;
        event.nTime = time;
        event.nX = 12;
        event.nY = 7;
        event.nRed = 10;
        event.nGreen = 20;
        event.nBlue = 30;
        event.dChangedPercent = 12.5;
        event.pInfo = &m_info;
        event.pBits = m_aBits.data();
        return event;
    }

    BITMAPINFOHEADER m_info;
    std::vector<uint8_t> m_aBits;
};

inline std::vector<uint8_t> DecodeBase64(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const size_t value = alphabet.find(c);
        if (value == std::string::npos) {
            continue; // line breaks and padding
        }
        bits = bits << 6 | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return bytes;
}

// An ombrelix.conf of the given text, read as the program reads it.
inline CAppConfig ConfigOf(const std::string& text) {
    CTempDir dir;
    WriteWholeFile(dir.File("ombrelix.conf"), text);
    CAppConfig config;
    std::string error;
    config.Load(dir.File("ombrelix.conf"), error);
    return config;
}

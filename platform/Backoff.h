#pragma once

#include <algorithm>
#include <cstdint>

// The one retry rule for every server of the program (FTP, network cameras, mail, MQTT):
// wait 1 s after the first failure, doubling up to 60 s; a success starts over.
class CBackoff {
public:
    static constexpr int64_t FirstDelayMs = 1000;
    static constexpr int64_t MaxDelayMs = 60000;

    // The wait before the next attempt; each call doubles the one after.
    int64_t NextDelayMs() {
        const int64_t delay = m_nDelayMs;
        m_nDelayMs = std::min(m_nDelayMs * 2, MaxDelayMs);
        return delay;
    }
    void Reset() { m_nDelayMs = FirstDelayMs; }
    // True after a failure, until Reset.
    bool Failing() const { return m_nDelayMs != FirstDelayMs; }

private:
    int64_t m_nDelayMs = FirstDelayMs;
};

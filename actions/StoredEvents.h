#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The numbers of the events whose image files lie in a camera's folder, oldest first:
// found by one scan of the folder, then kept up to date by the store.
class CStoredEvents {
public:
    // Reads the folder once: every "<prefix><number>-<source>" file with a .bmp, .dib, .jpg
    // or .mp4 extension, its number written as the store writes it, and the hidden files
    // that keep a number taken (a clip being recorded, a JPEG being converted). Other names
    // are ignored. pMarkers, when given, receives the paths of the JPEG markers found.
    void Scan(const std::string& folder, const std::string& prefix, int32_t source,
              std::vector<std::string>* pMarkers = nullptr);
    void Clear() { m_events.clear(); }

    // The highest number found or added; 0 when there is none.
    int32_t Highest() const { return m_events.empty() ? 0 : m_events.back(); }
    size_t Count() const { return m_events.size(); }
    // The lowest number; 0 when there is none.
    int32_t Oldest() const { return m_events.empty() ? 0 : m_events.front(); }
    // An event that now has a file (kept in order, once).
    void Add(int32_t event);
    // Takes the oldest event if its number is at most upTo; false when there is none.
    bool TakeOldestUpTo(int32_t upTo, int32_t& event);

private:
    std::deque<int32_t> m_events;
};

// The highest event number in the last lines of the camera's own log (log<source>.txt of
// folder); 0 when there is none. With "only keep the first N" later events leave no image,
// only their log line, so the numbering goes on after those too.
int32_t HighestLoggedEvent(const std::string& folder, const std::string& prefix, int32_t source);

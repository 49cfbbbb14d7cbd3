#pragma once

#include <cstdint>
#include <map>
#include <string>

// One event of a camera as its files in the store folder show it.
struct CStoredEvent {
    int64_t nBytes = 0; // the sizes of its pictures and clip
    int64_t nTime = 0;  // the newest modification time of its files, calendar seconds
    // A JPEG is being converted for it or its clip is being recorded: its files are not
    // complete, so no rule removes them yet.
    bool bBusy = false;
};

// The events whose files lie in a camera's store folder, with their sizes and times: the
// files the "only keep" rule takes for the camera's own ("<prefix><number>-<source>" with
// .bmp, .dib, .jpg or .mp4, the number spelt as the store spells it), never a file of
// another prefix or source. Not thread-safe.
class CStoreIndex {
public:
    // Reads the folder (one listing and a stat per file of the camera's).
    void Scan(const std::string& folder, const std::string& prefix, int32_t source);
    // Looks at the files of one event again (written, placed or removed since the scan).
    void Refresh(int32_t sequence);
    void Remove(int32_t sequence);

    const std::map<int32_t, CStoredEvent>& Events() const { return m_events; }
    size_t Count() const { return m_events.size(); }
    int64_t TotalBytes() const { return m_nTotalBytes; }
    // The time of the oldest event's files; 0 without events.
    int64_t OldestTime() const;
    // The highest number with files; 0 without events.
    int32_t Newest() const { return m_events.empty() ? 0 : m_events.rbegin()->first; }
    bool Scanned() const { return m_bScanned; }
    const std::string& Folder() const { return m_strFolder; }

private:
    void Put(int32_t sequence, const CStoredEvent& event);

    std::string m_strFolder;
    std::string m_strPrefix;
    int32_t m_nSource = 0;
    bool m_bScanned = false;
    std::map<int32_t, CStoredEvent> m_events;
    int64_t m_nTotalBytes = 0;
};

// How much a camera stores: its events' files in bytes, their number and the time of the
// oldest (0 without events), as the Store page shows it.
struct CStoreUse {
    int64_t nBytes = 0;
    size_t nEvents = 0;
    int64_t nOldestTime = 0;
};
CStoreUse StoreUseOf(const std::string& folder, const std::string& prefix, int32_t source);

#pragma once

#include "actions/KeptEvents.h"
#include "actions/StoredEvents.h"
#include "event/EventAction.h"
#include "platform/AtomicFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>

class IPlatform;
class CFailureTracker;

// Writes a bitmap file (14-byte file header, the frame's 40-byte header, nBytes of pixels)
// under its final name only when it is complete, as a file of this run until then (see
// WriteOwnedFileAtomically); with NoReplace a file already there is never replaced. False
// with the reason in error.
bool WriteBitmapFile(const std::string& path, const BITMAPINFOHEADER& info, const uint8_t* pBits,
                     uint32_t nBytes, std::string& error, EPlace place = EPlace::Replace);

// The storage step of every event: numbers it (continuing after the highest number already
// stored in the camera's folder for its prefix and source), applies the retention and
// free-space rules, writes BMP and DIB files, converts the JPEG through the converter
// program and places it one event later. Fills CEvent::nSequence and aFiles. No event file
// ever replaces a file that is there: a taken name makes the store scan its folder again.
class CImageStore final : public IEventAction {
public:
    // exchangeTag names the camera's converter files until the camera's identity names them.
    CImageStore(const IPlatform& platform, CFailureTracker& failures,
                const std::string& exchangeTag = "camera");
    ~CImageStore() override;

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnIdentity(const CCameraIdentity& identity) override;
    void OnEvent(CEvent& event) override;
    // Places the JPEG of the last event, once its conversion has ended, and removes the
    // converter's exchange files.
    void Close() override;

    void SetExchangeTag(const std::string& tag);
    // Who hears of each JPEG when it is placed, one event late (the actions after the store).
    void SetPlacedHook(std::function<void(const CPlacedFile&)> hook);
    int32_t Sequence() const { return m_nSequence; }
    // The converter's exchange files in the working folder, hidden files of this run:
    // ".temp-<tag>.<run>.bmp" and ".temp-<tag>.<run>.jpg".
    std::string ConverterInput() const;
    std::string ConverterOutput() const;

    // Events whose files the "last" rule removes per event at most, so a large backlog is
    // spread over the following events.
    static constexpr size_t PurgeBatch = 256;
    // Numbers tried at most per event past ones found taken after the folder was scanned
    // again (only a writer that ignores the folder's lock takes them).
    static constexpr int MaxNameProbes = 1000;
    // How long an event waits for the previous event's conversion still running.
    static constexpr int ConverterWaitMs = 2000;
    // A full disk's outage ends once the disk has room for this many more writes of the
    // size just written.
    static constexpr uint64_t DiskRoomWrites = 4;

private:
    // The state of one converter run, shared with the thread that waits for the program.
    struct CConversion {
        int32_t nEvent = 0;
        std::string strJpeg;   // where its JPEG goes
        std::string strMarker; // keeps the event's number taken until the JPEG is there
        std::atomic<bool> bEnded{false};
        std::atomic<int> nStatus{0};
    };
    // A folder as the last scan found it: a new disk mounted there is another folder.
    using FolderId = std::pair<dev_t, ino_t>;

    // Scans the folder again when it is another one than at the last scan (settings, disk)
    // or when bForce; first clears what ended runs left there.
    void Rescan(const CCameraSettings& s, bool bForce);
    void SweepEndedRuns(const std::string& folder, const std::vector<std::string>& markers);
    // Gives the event the next free number; false when none is left.
    bool TakeNumber(const CCameraSettings& s);
    // Files of the event's name are in the folder already.
    bool NameTaken(const CCameraSettings& s, int32_t event) const;
    bool Allowed(const CCameraSettings& s, CEvent& event);
    void ApplyLastRule(const CCameraSettings& s, int32_t event, std::vector<int32_t>& gone);
    void PlaceConvertedJpeg(const CCameraSettings& s, CEvent& event);
    void StartConversion(const CCameraSettings& s, const CEvent& event, const std::string& marker);
    // A hidden file that marks the event's number as taken while its JPEG is converted,
    // naming this run inside; empty when it cannot be made.
    std::string ReserveJpegName(const CCameraSettings& s, int32_t event);
    void WriteImage(const CCameraSettings& s, const std::string& path, const CEvent& event,
                    std::vector<std::string>& files);
    void RemoveExchangeFiles() const;

    const IPlatform& m_platform;
    CFailureTracker& m_failures;
    std::shared_ptr<const CCameraSettings> m_pSettings;
    std::string m_strExchangeTag;
    int32_t m_nSequence = 0;
    CStoredEvents m_stored;
    CKeptEvents m_kept;          // the folder's marks: the "last" rule never removes a kept event
    std::string m_strScannedKey; // folder, prefix and source of the last scan
    FolderId m_scannedFolder{0, 0};
    bool m_bScanned = false;
    bool m_bRescan = false; // a write found its name taken
    bool m_bWorkingFolderSwept = false;
    std::shared_ptr<CConversion> m_pConversion; // the conversion whose JPEG is not placed yet
    std::function<void(const CPlacedFile&)> m_placedHook;
    bool m_bDiskFull = false; // a write failed for want of room, and room has not come back
};

#pragma once

#include "capture/VideoSources.h"
#include "platform/CaptureDriver.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CSourceRow;

constexpr int MaxSources = 10;      // local rows (driver indices 0..9)
constexpr int MaxRows = 100;        // local rows, then network rows
constexpr int DriverNameSize = 100; // descriptions keep DriverNameSize - 1 characters
constexpr int FrameTickMs = 100;    // one grab per row this often without capture threads
// The largest picture the program works with; bigger device sizes are not recorded.
constexpr int32_t MaxFrameWidth = 1920;
constexpr int32_t MaxFrameHeight = 1080;
// A device's own sizes are recorded only when their width is a multiple of this.
constexpr int32_t FrameWidthMultiple = 4;

// The video sources: one row per driver that opened, its capture device, the formats it
// accepts and the one it delivers. Owned by the application for the life of the program;
// every method may be called from any thread.
class CVideoSourceTable : public IVideoSources {
public:
    CVideoSourceTable();
    ~CVideoSourceTable() override;
    CVideoSourceTable(const CVideoSourceTable&) = delete;
    CVideoSourceTable& operator=(const CVideoSourceTable&) = delete;

    // Opens every driver that opens (up to MaxSources local rows) and probes its formats.
    void ProbeFormats();
    // One grab per row, in row order, on the calling thread.
    void GrabAll();

    // IFrameSource
    int SourceCount() const override;
    FramePtr LatestFrame(int source) const override;
    FramePtr WaitFrame(int source, uint64_t nSerial,
                       std::chrono::milliseconds timeout) const override;

    // IVideoSources
    std::string DriverName(int source) const override;
    std::vector<SVideoFormat> Formats(int source) const override;
    SVideoFormat CurrentFormat(int source) const override;
    void SetCurrentFormat(int source, const SVideoFormat& format) override;
    void ApplyCurrentFormat(int source) override;
    bool DeliveredFormat(int source, BITMAPINFOHEADER& header) const override;
    int SheetSource() const override { return m_nSheetSource.load(); }
    void SetSheetSource(int source) override { m_nSheetSource.store(source); }

    // Re-reads row source's format block from its driver.
    void UpdateFormat(int source);
    // The driver index row source was opened from; -1 for no row.
    int DriverIndex(int source) const;

    // The fixed candidates, probed before a device's own sizes.
    static constexpr std::array<SFrameSize, 3> ProbeSizes = {{{160, 120}, {320, 240}, {640, 480}}};
    static constexpr std::array<int32_t, 2> ProbeBitCounts = {16, 24};
    static constexpr std::array<uint32_t, 1> ProbeCompressions = {0};

private:
    CSourceRow* Row(int source) const;
    // Opens driver index i into a new row; false when it is absent or does not open.
    bool OpenRow(int driver);
    void Probe(CSourceRow& row);

    std::array<std::unique_ptr<CSourceRow>, MaxRows> m_apRows;
    std::atomic<int> m_nRowCount{0}; // rows below this are complete
    std::mutex m_addMutex;           // one writer of new rows at a time
    std::atomic<int> m_nSheetSource;
};

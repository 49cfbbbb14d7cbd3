#pragma once

#include "capture/CaptureThread.h"
#include "capture/VideoSources.h"
#include "drivers/CaptureDriver.h"
#include "platform/Diagnostics.h"
#include "platform/ThreadAnnotations.h"
#include "platform/WorkerLoop.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

class IClock;
class IDiagnosticSink;
class CSourceRow;

constexpr int MaxSources = 10;      // local rows (driver indices 0..9)
constexpr int MaxRows = 100;        // local rows, then network rows
constexpr int DriverNameSize = 100; // descriptions keep DriverNameSize - 1 characters
// The largest picture the program works with; bigger device sizes are not recorded.
constexpr int32_t MaxFrameWidth = 1920;
constexpr int32_t MaxFrameHeight = 1080;
// A device's own sizes are recorded only when their width is a multiple of this.
constexpr int32_t FrameWidthMultiple = 4;

// The video sources: one row per driver that opened, its capture device, the formats it
// accepts and the one it delivers. Owned by the application for the life of the program;
// every method may be called from any thread. Once capture is started, each row has a
// thread of its own that publishes its pictures, and drivers that open later (a webcam
// plugged in) get the next free rows.
class CVideoSourceTable : public IVideoSources {
public:
    // Capture paces, times and watches its sources on clock, which outlives the table.
    // Sources lost and back, and pictures of the wrong size, go to diagnostics, which
    // outlives the table or is replaced before it goes (SetDiagnostics).
    CVideoSourceTable(const IClock& clock, const IDiagnosticSink& diagnostics);
    ~CVideoSourceTable() override;
    CVideoSourceTable(const CVideoSourceTable&) = delete;
    CVideoSourceTable& operator=(const CVideoSourceTable&) = delete;

    // Opens every driver that opens (up to MaxSources local rows) and probes its formats;
    // the network cameras all at once, so waits for their first pictures overlap. Returns
    // when every row is in the table.
    void ProbeFormats();
    // One capture thread per row, and a look for new drivers every timing.scan.
    void StartCapture(const SCaptureTiming& timing = {});
    // Stops every capture thread; the rows keep their last frames.
    void StopCapture();
    bool Capturing() const;
    // Where diagnostics go from now on; only while capture is stopped.
    void SetDiagnostics(const IDiagnosticSink& diagnostics);
    const IDiagnosticSink& Diagnostics() const;

    // Gives every driver without a row a chance to open now (a network camera just added
    // to ombrelix.conf), starting the new rows' threads; the capture side also does this
    // every few seconds by itself. Safe beside that scan. Local devices open on the calling
    // thread; network cameras, which may wait seconds for a first picture, each open on a
    // thread of their own and join the table when the last of them is ready (in list
    // order), so this never waits for a network camera.
    void ScanForNewDrivers();
    // True while network cameras of a scan are still opening (OpeningRows() false after a
    // scan: every row it found is in the table).
    bool OpeningRows() const;

    // IFrameSource
    int SourceCount() const override;
    FramePtr LatestFrame(int source) const override;
    FramePtr WaitFrame(int source, uint64_t nSerial,
                       std::chrono::milliseconds timeout) const override;
    std::shared_ptr<CPacketFeed> PacketFeed(int source) const override;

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
    enum class EDriverState { Free, Opening, InRow };
    // The network cameras of one scan, opening on their own threads.
    struct SOpening {
        explicit SOpening(const IClock& clock) : loop(clock) {}
        bool bDone = false; // under the table's m_addMutex: the thread has nothing left to do
        CWorkerLoop loop;   // after bDone, which it sets until it is joined
    };

    CSourceRow* Row(int source) const;
    // Opens the drivers without a row until stopping() says otherwise.
    void Scan(const std::function<bool()>& stopping);
    // Marks driver as opening when it may get a row and nobody opens it yet; false when not.
    bool Claim(int driver) EXCLUDES(m_addMutex);
    // Opens claimed network drivers on their own threads.
    void OpenNetworkRows(std::vector<int> drivers) EXCLUDES(m_addMutex);
    // Forgets the openings whose threads are done.
    void ReapOpenings() REQUIRES(m_addMutex);
    // True when driver may get a row: none yet, and room for it.
    bool RowWanted(int driver) const REQUIRES(m_addMutex);
    EDriverState DriverState(int driver) const REQUIRES(m_addMutex);
    void SetDriverState(int driver, EDriverState state) REQUIRES(m_addMutex);
    // The opened and probed row of driver, not yet in the table; null when it does not open
    // or stop was requested while its device got ready.
    std::unique_ptr<CSourceRow> MakeRow(int driver, const std::stop_token& stop) const;
    // Ends the opening of a claimed driver: adds its row (null: none).
    void Settle(int driver, std::unique_ptr<CSourceRow> row) REQUIRES(m_addMutex);
    // Appends a made row as the next one unless it is no longer wanted.
    bool AddRow(std::unique_ptr<CSourceRow> row) REQUIRES(m_addMutex);
    static void Probe(CSourceRow& row);

    const IClock& m_clock;
    mutable CMutex m_addMutex; // one writer of new rows at a time; guards the rest
    const IDiagnosticSink* m_pDiagnostics GUARDED_BY(m_addMutex);
    std::unique_ptr<CFailureTracker> m_pFailures GUARDED_BY(m_addMutex);
    // Written under m_addMutex, read without it: a row below m_nRowCount is complete and
    // never changes (the count is stored after the row).
    std::array<std::unique_ptr<CSourceRow>, MaxRows> m_apRows;
    std::atomic<int> m_nRowCount{0};
    std::condition_variable m_opened; // m_nOpening fell to 0
    std::vector<EDriverState> m_aDriverState GUARDED_BY(m_addMutex);
    int m_nOpening GUARDED_BY(m_addMutex) = 0; // claimed drivers not settled yet
    std::list<SOpening> m_openings GUARDED_BY(m_addMutex);
    bool m_bCapturing GUARDED_BY(m_addMutex) = false;
    SCaptureTiming m_timing GUARDED_BY(m_addMutex);
    std::atomic<int> m_nSheetSource;
    CWorkerLoop m_hotplug; // last: stopped before the rows go
};

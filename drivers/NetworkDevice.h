#pragma once

#include "drivers/CaptureDriver.h"
#include "drivers/NetworkPicture.h"
#include "drivers/NetworkSource.h"
#include "drivers/PacketFeed.h"
#include "platform/Diagnostics.h"
#include "platform/ThreadAnnotations.h"
#include "platform/WorkerLoop.h"

#include <atomic>
#include <condition_variable>
#include <memory>

class IClock;
class IDiagnosticSink;

// An opened network camera. Its own thread connects, decodes and converts; GrabFrame only
// takes the latest converted picture (a pointer swap under the lock) and never waits on
// the network. A stream that ends, fails or stalls is reconnected with the back-off rule;
// each loss and each recovery is reported once. A snapshot URL is fetched once per grab.
// With a sub-stream the pictures come from it, and a second thread reads the main stream's
// packets for the packet feed, connected only while someone takes them; each stream's
// losses are reported apart, the stream named.
class CNetworkDevice final : public ICaptureDevice {
public:
    // Losses and recoveries go to diagnostics; waits, back-off and stalls run on clock. Both
    // outlive the device.
    CNetworkDevice(CNetworkSource source, const IClock& clock, const IDiagnosticSink& diagnostics);
    ~CNetworkDevice() override;
    CNetworkDevice(const CNetworkDevice&) = delete;
    CNetworkDevice& operator=(const CNetworkDevice&) = delete;

    // Waits up to NetworkOpenWaitMs for the first picture or the first failure, so a device
    // opened on a live stream starts with the stream's size.
    void WaitUntilReady(const std::stop_token& stop) override;

    uint32_t FormatSize() override;
    bool GetFormat(void* block, uint32_t size) override;
    // Accepts 16 or 24 bits at the size the stream is delivered at; nothing else.
    int SetFormat(const void* block, uint32_t size) override;
    // The newest picture when one came since the last grab or comes within
    // NetworkGrabWaitMs, else false. The format block describes the picture returned: a
    // stream that changes size changes it. The pixels are handed over as the thread made
    // them; the spare buffer of picture becomes the thread's.
    bool GrabFrame(SDevicePicture& picture) override;
    // The stream's own size, so the probe offers it beside the fixed candidates.
    std::vector<SFrameSize> FrameSizes() override;
    // A snapshot URL draws its pictures on request: grabs are paced, at most one fetch per
    // NetworkSnapshotIntervalMs. A stream paces itself (0).
    uint32_t FrameIntervalMs() const override;
    // Losses are reported here, with what the camera or FFmpeg said.
    bool ReportsOwnLosses() const override { return true; }
    // The main stream's packets.
    std::shared_ptr<CPacketFeed> PacketFeed() override { return m_pFeed; }

private:
    void Run();
    // One connection, until it ends or fails; true when it delivered a picture.
    bool RunConnection(std::string& reason, bool& ended);
    void Publish();
    void ReportLoss(const std::string& reason);
    // Sleeps up to ms, or until the device is stopped. False when stopped.
    bool Pause(int64_t ms);
    // A snapshot camera waits here for the next grab's request, and at least
    // NetworkSnapshotIntervalMs after the last fetch began. False when stopped.
    bool WaitForPoll(int64_t lastFetchMs);
    // The main stream's thread, with a sub-stream: connects while the feed is wanted.
    void RunMain();
    // One connection of the main stream, until it ends, fails or is no longer wanted; true
    // when it delivered a packet.
    bool RunMainConnection(std::string& reason);
    // The feed's subscribers changed.
    void OnFeedWanted();

    CNetworkSource m_source;
    const IClock& m_clock;
    std::string m_strObject;     // how diagnostics name the pictures' stream: no credentials
    std::string m_strMainObject; // ... and the main stream, with a sub-stream
    CFailureTracker m_failures;
    const std::shared_ptr<CPacketFeed> m_pFeed;

    CMutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_bStop{false}; // FFmpeg's interrupt flag, set when the loop is stopped
    BITMAPINFOHEADER m_header GUARDED_BY(m_mutex); // the delivered format
    std::atomic<int> m_nBitCount{24};              // what the thread converts to
    std::unique_ptr<CNetworkPicture> m_pBack;      // the thread's, without the lock
    // The newest complete picture.
    std::unique_ptr<CNetworkPicture> m_pReady GUARDED_BY(m_mutex) PT_GUARDED_BY(m_mutex);
    bool m_bFresh GUARDED_BY(m_mutex) = false;    // m_pReady holds a picture no grab has taken
    bool m_bAnswered GUARDED_BY(m_mutex) = false; // the first connection delivered or failed
    bool m_bPollWanted GUARDED_BY(m_mutex) = true;
    std::atomic<bool> m_bSnapshot{false}; // the URL answered with a single picture
    // The main stream's connection gives up: the device stops or nobody takes its packets.
    std::atomic<bool> m_bMainQuit{true};
    CWorkerLoop m_loop;     // the pictures' stream
    CWorkerLoop m_mainLoop; // the main stream's packets, with a sub-stream only
};

// A snapshot URL is fetched at most this often, however fast grabs come: the program's
// grab period.
constexpr uint32_t NetworkSnapshotIntervalMs = 100;
// A grab waits at most this long for a picture: about one picture period of a camera.
constexpr int NetworkGrabWaitMs = 50;
// What the format block says before the first picture arrived.
constexpr int NetworkStartWidth = 640;
constexpr int NetworkStartHeight = 480;

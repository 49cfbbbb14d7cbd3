#include "drivers/NetworkDevice.h"

#include "drivers/NetworkDriver.h"
#include "drivers/NetworkStream.h"
#include "platform/Backoff.h"
#include "platform/Clock.h"
#include "platform/FrameFormat.h"

#include <cstring>

namespace {

constexpr const char* SourceLost = "network source lost";
constexpr const char* StreamEnded = "the stream ended";

std::string DiagnosticObject(const CNetworkSource& source) {
    const std::string url = StripCredentials(source.strUrl);
    return source.Description() == url ? url : source.Description() + " (" + url + ")";
}

// A camera of two streams names the one that failed: "main stream of Porch
// (rtsp://cam/main)", "sub-stream of Porch (rtsp://cam/sub)".
std::string PictureObject(const CNetworkSource& source) {
    if (!source.HasSubStream()) {
        return DiagnosticObject(source);
    }
    return "sub-stream of " + source.Description() + " (" + StripCredentials(source.strSubUrl) +
           ")";
}

std::string MainObject(const CNetworkSource& source) {
    return "main stream of " + DiagnosticObject(source);
}

} // namespace

CNetworkDevice::CNetworkDevice(CNetworkSource source, const IClock& clock,
                               const IDiagnosticSink& diagnostics)
    : m_source(std::move(source)), m_clock(clock), m_strObject(PictureObject(m_source)),
      m_strMainObject(MainObject(m_source)), m_failures(diagnostics, ""),
      m_pFeed(std::make_shared<CPacketFeed>(m_source.HasSubStream())),
      m_header(MakeFrameHeader(NetworkStartWidth, NetworkStartHeight, 24)),
      m_pBack(std::make_unique<CNetworkPicture>()), m_pReady(std::make_unique<CNetworkPicture>()),
      m_loop(clock, m_mutex, m_wake), m_mainLoop(clock, m_mutex, m_wake) {
    m_loop.Start([this] { Run(); });
    if (m_pFeed->SeparateStream()) {
        m_pFeed->SetWantedHook([this] { OnFeedWanted(); });
        m_mainLoop.Start([this] { RunMain(); });
    }
}

CNetworkDevice::~CNetworkDevice() {
    // No subscriber reaches this device once the hook is gone.
    m_pFeed->SetWantedHook(nullptr);
    // Both streams give up side by side.
    m_loop.RequestStop();
    m_mainLoop.RequestStop();
    m_loop.Stop();
    m_mainLoop.Stop();
}

void CNetworkDevice::OnFeedWanted() {
    {
        CMutexLock lock(m_mutex);
        m_bMainQuit = m_mainLoop.Stopping() || !m_pFeed->Wanted();
    }
    m_wake.notify_all();
}

void CNetworkDevice::WaitUntilReady(const std::stop_token& stop) {
    // Made before the lock is taken: it runs at once when stop was requested already.
    const std::stop_callback wake(stop, [this] {
        CMutexLock lock(m_mutex);
        m_wake.notify_all();
    });
    CMutexLock lock(m_mutex);
    m_clock.WaitFor(lock.Native(), m_wake, NetworkOpenWaitMs,
                    [&]() REQUIRES(m_mutex) { return m_bAnswered || stop.stop_requested(); });
    if (m_bFresh) {
        m_header = m_pReady->header;
    }
}

uint32_t CNetworkDevice::FormatSize() {
    return sizeof(BITMAPINFOHEADER);
}

bool CNetworkDevice::GetFormat(void* block, uint32_t size) {
    CMutexLock lock(m_mutex);
    std::memcpy(block, &m_header, std::min<uint32_t>(size, sizeof m_header));
    return true;
}

int CNetworkDevice::SetFormat(const void* block, uint32_t size) {
    BITMAPINFOHEADER wanted;
    if (!ReadFrameHeader(block, size, wanted)) {
        return 0;
    }
    CMutexLock lock(m_mutex);
    if (wanted.biWidth != m_header.biWidth || wanted.biHeight != m_header.biHeight ||
        !IsDeliverableFormat(wanted.biWidth, wanted.biHeight, wanted.biBitCount,
                             wanted.biCompression, NetworkMaxWidth)) {
        return 0;
    }
    m_header = MakeFrameHeader(wanted.biWidth, wanted.biHeight, wanted.biBitCount);
    m_nBitCount = wanted.biBitCount;
    return 1;
}

bool CNetworkDevice::GrabFrame(SDevicePicture& picture) {
    CMutexLock lock(m_mutex);
    if (!m_bPollWanted) {
        m_bPollWanted = true;
        m_wake.notify_all();
    }
    // A picture converted before a change of bit count is not delivered.
    const auto deliverable = [this]() REQUIRES(m_mutex) {
        return m_bFresh && m_pReady->header.biBitCount == m_nBitCount;
    };
    if (!m_clock.WaitFor(lock.Native(), m_wake, NetworkGrabWaitMs, deliverable)) {
        return false;
    }
    // The picture's pixels go out as they are; the caller's spare buffer takes their place,
    // so the thread converts into it later.
    std::swap(picture.pixels, m_pReady->pixels);
    picture.captured = m_pReady->captured;
    m_bFresh = false;
    m_header = m_pReady->header;
    return true;
}

std::vector<SFrameSize> CNetworkDevice::FrameSizes() {
    CMutexLock lock(m_mutex);
    return {SFrameSize{m_header.biWidth, m_header.biHeight}};
}

uint32_t CNetworkDevice::FrameIntervalMs() const {
    return m_bSnapshot ? NetworkSnapshotIntervalMs : 0;
}

void CNetworkDevice::Run() {
    // FFmpeg's reads look at a flag of their own: the stop request sets it.
    const std::stop_callback stopReads(m_loop.StopToken(), [this] { m_bStop = true; });
    CBackoff backoff;
    while (!m_bStop) {
        const int64_t fetch = m_clock.MonotonicMs();
        std::string reason;
        bool ended = false;
        const bool delivered = RunConnection(reason, ended);
        if (m_bStop) {
            break;
        }
        if (delivered) {
            backoff.Reset();
        }
        // A snapshot URL ends after its picture: that is its normal course.
        if (ended && delivered && reason.empty()) {
            if (!WaitForPoll(fetch)) {
                break;
            }
            continue;
        }
        ReportLoss(reason);
        if (!Pause(backoff.NextDelayMs())) {
            break;
        }
    }
}

bool CNetworkDevice::RunConnection(std::string& reason, bool& ended) {
    CNetworkStream stream(m_bStop, m_clock);
    // One stream: its packets go to the feed as they are decoded.
    if (!m_pFeed->SeparateStream()) {
        stream.SetPacketFeed(m_pFeed.get());
    }
    if (!stream.Open(m_source.HasSubStream() ? m_source.SubStream() : m_source, reason)) {
        return false;
    }
    m_bSnapshot = stream.IsSnapshot();
    bool delivered = false;
    for (;;) {
        const CNetworkStream::EResult result = stream.ReadPicture(*m_pBack, m_nBitCount, reason);
        if (result != CNetworkStream::EResult::Picture) {
            ended = result == CNetworkStream::EResult::Ended;
            if (ended && !stream.IsSnapshot()) {
                reason = StreamEnded;
            } else if (ended && !delivered) {
                reason = "no picture";
            }
            return delivered;
        }
        delivered = true;
        Publish();
        m_failures.Succeed(SourceLost, m_strObject);
    }
}

void CNetworkDevice::Publish() {
    {
        CMutexLock lock(m_mutex);
        std::swap(m_pBack, m_pReady);
        m_bFresh = true;
        m_bAnswered = true;
        m_bPollWanted = false;
    }
    m_wake.notify_all();
}

void CNetworkDevice::ReportLoss(const std::string& reason) {
    m_failures.Fail(SourceLost, m_strObject, reason);
    {
        CMutexLock lock(m_mutex);
        m_bAnswered = true;
    }
    m_wake.notify_all();
}

void CNetworkDevice::RunMain() {
    // The main stream's reads give up at the stop request too.
    const std::stop_callback stopReads(m_mainLoop.StopToken(), [this] { m_bMainQuit = true; });
    CBackoff backoff;
    for (;;) {
        {
            CMutexLock lock(m_mutex);
            if (!m_mainLoop.Wait(lock, [this] { return !m_bMainQuit; })) {
                return;
            }
        }
        std::string reason;
        const bool delivered = RunMainConnection(reason);
        if (m_mainLoop.Stopping()) {
            return;
        }
        if (!m_pFeed->Wanted()) {
            // Closed because nobody takes its packets any more: no loss. Its next connection
            // starts afresh.
            backoff.Reset();
            continue;
        }
        if (delivered) {
            backoff.Reset();
        }
        m_failures.Fail(SourceLost, m_strMainObject, reason);
        if (!m_mainLoop.Pause(backoff.NextDelayMs())) {
            return;
        }
    }
}

bool CNetworkDevice::RunMainConnection(std::string& reason) {
    CNetworkStream stream(m_bMainQuit, m_clock);
    stream.SetPacketFeed(m_pFeed.get());
    if (!stream.Open(m_source, reason, false)) {
        return false;
    }
    bool delivered = false;
    for (;;) {
        const CNetworkStream::EResult result = stream.ReadPacket(reason);
        if (result != CNetworkStream::EResult::Picture) {
            if (result == CNetworkStream::EResult::Ended) {
                reason = StreamEnded;
            }
            return delivered;
        }
        if (!delivered) {
            delivered = true;
            m_failures.Succeed(SourceLost, m_strMainObject);
        }
    }
}

bool CNetworkDevice::Pause(int64_t ms) {
    return m_loop.Pause(ms);
}

bool CNetworkDevice::WaitForPoll(int64_t lastFetchMs) {
    CMutexLock lock(m_mutex);
    return m_loop.Wait(lock, [this]() REQUIRES(m_mutex) { return m_bPollWanted; }) &&
           m_loop.WaitUntil(lock, lastFetchMs + NetworkSnapshotIntervalMs, {});
}

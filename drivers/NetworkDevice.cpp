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

} // namespace

CNetworkDevice::CNetworkDevice(CNetworkSource source, const IClock& clock,
                               const IDiagnosticSink& diagnostics)
    : m_source(std::move(source)), m_clock(clock), m_strObject(DiagnosticObject(m_source)),
      m_failures(diagnostics, ""),
      m_header(MakeFrameHeader(NetworkStartWidth, NetworkStartHeight, 24)),
      m_pBack(std::make_unique<CNetworkPicture>()), m_pReady(std::make_unique<CNetworkPicture>()),
      m_loop(clock, m_mutex, m_wake) {
    m_loop.Start([this] { Run(); });
}

CNetworkDevice::~CNetworkDevice() {
    m_loop.Stop();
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
    if (!stream.Open(m_source, reason)) {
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

bool CNetworkDevice::Pause(int64_t ms) {
    return m_loop.Pause(ms);
}

bool CNetworkDevice::WaitForPoll(int64_t lastFetchMs) {
    CMutexLock lock(m_mutex);
    return m_loop.Wait(lock, [this]() REQUIRES(m_mutex) { return m_bPollWanted; }) &&
           m_loop.WaitUntil(lock, lastFetchMs + NetworkSnapshotIntervalMs, {});
}

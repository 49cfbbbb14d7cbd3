#include "capture/CaptureThread.h"

#include "capture/SourceRow.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"

#include <algorithm>
#include <string>

namespace {

constexpr const char* SourceLost = "video source lost";
constexpr const char* SourceSilent = "video source sends no pictures";
constexpr const char* SourceWrongSize =
    "video source sends pictures of another size than its format";

} // namespace

CCaptureThread::CCaptureThread(CSourceRow& row, CFailureTracker& failures,
                               const SCaptureTiming& timing, const IClock& clock)
    : m_row(row), m_failures(failures), m_timing(timing), m_clock(clock), m_thread(clock) {}

CCaptureThread::~CCaptureThread() {
    Stop();
}

void CCaptureThread::Start() {
    m_nLastPictureMs = m_clock.MonotonicMs();
    m_thread.Start([this] { Run(); });
}

void CCaptureThread::Stop() {
    m_thread.Stop();
}

void CCaptureThread::Run() {
    while (!m_thread.Stopping()) {
        if (!Step()) {
            Recover();
        }
    }
}

bool CCaptureThread::Step() {
    using std::chrono::milliseconds;
    CFrameGrabber& grabber = m_row.Grabber();
    const auto interval = milliseconds(grabber.FrameIntervalMs());
    const int64_t started = m_clock.MonotonicMs();
    const EGrabResult result = grabber.Grab();
    switch (result) {
    case EGrabResult::Lost:
    case EGrabResult::Closed:
        return false;
    case EGrabResult::Published:
        m_failures.Succeed(SourceWrongSize, m_row.Object());
        ReportSilence(true);
        // A device drawing on request is asked once per interval.
        m_thread.Pause(interval - milliseconds(m_clock.MonotonicMs() - started));
        return true;
    case EGrabResult::Throttled:
        m_thread.Pause(milliseconds(CFrameGrabber::GrabIntervalMs + 1));
        return true;
    case EGrabResult::WrongSize:
        m_failures.Fail(SourceWrongSize, m_row.Object(), grabber.LastRefusal());
        break;
    case EGrabResult::Nothing:
        break;
    }
    ReportSilence(false);
    m_thread.Pause(std::max(interval, milliseconds(EmptyGrabPauseMs)));
    return true;
}

void CCaptureThread::ReportSilence(bool bPicture) {
    const int64_t now = m_clock.MonotonicMs();
    if (bPicture) {
        m_nLastPictureMs = now;
        m_failures.Succeed(SourceSilent, m_row.Object());
    } else if (now - m_nLastPictureMs > m_timing.silence.count() &&
               !m_row.Grabber().ReportsOwnLosses()) {
        m_failures.Fail(SourceSilent, m_row.Object(),
                        "no picture for " + std::to_string(m_timing.silence.count()) + " ms");
    }
}

void CCaptureThread::Recover() {
    m_failures.Fail(SourceLost, m_row.Object(), "the device has gone");
    m_row.Grabber().Destroy();
    while (m_thread.Pause(m_timing.retry)) {
        if (m_row.Reopen()) {
            m_nLastPictureMs = m_clock.MonotonicMs();
            m_failures.Succeed(SourceLost, m_row.Object());
            return;
        }
    }
}

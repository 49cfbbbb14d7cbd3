#include "capture/CaptureThread.h"

#include "capture/SourceRow.h"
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
                               const SCaptureTiming& timing)
    : m_row(row), m_failures(failures), m_timing(timing) {}

CCaptureThread::~CCaptureThread() {
    Stop();
}

void CCaptureThread::Start() {
    m_lastPicture = std::chrono::steady_clock::now();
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
    const auto started = std::chrono::steady_clock::now();
    const EGrabResult result = grabber.Grab();
    switch (result) {
    case EGrabResult::Lost:
    case EGrabResult::Closed:
        return false;
    case EGrabResult::Published:
        m_failures.Succeed(SourceWrongSize, m_row.Object());
        ReportSilence(true);
        // A device drawing on request is asked once per interval.
        m_thread.Pause(interval - std::chrono::duration_cast<milliseconds>(
                                      std::chrono::steady_clock::now() - started));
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
    const auto now = std::chrono::steady_clock::now();
    if (bPicture) {
        m_lastPicture = now;
        m_failures.Succeed(SourceSilent, m_row.Object());
    } else if (now - m_lastPicture > m_timing.silence && !m_row.Grabber().ReportsOwnLosses()) {
        m_failures.Fail(SourceSilent, m_row.Object(),
                        "no picture for " + std::to_string(m_timing.silence.count()) + " ms");
    }
}

void CCaptureThread::Recover() {
    m_failures.Fail(SourceLost, m_row.Object(), "the device has gone");
    m_row.Grabber().Destroy();
    while (m_thread.Pause(m_timing.retry)) {
        if (m_row.Reopen()) {
            m_lastPicture = std::chrono::steady_clock::now();
            m_failures.Succeed(SourceLost, m_row.Object());
            return;
        }
    }
}

#include "web/WebFeed.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::string_view SourceObjectPrefix = "video source ";
// Failures kept per camera; a camera with more open at once shows the first ones.
constexpr size_t MaxFailures = 32;

// The row of a source object "video source 3 (Pattern)"; -1 for any other object.
int SourceRowOf(const std::string& object) {
    if (object.rfind(SourceObjectPrefix, 0) != 0) {
        return -1;
    }
    int row = -1;
    const char* begin = object.data() + SourceObjectPrefix.size();
    const auto [end, error] = std::from_chars(begin, object.data() + object.size(), row);
    const bool whole = end == object.data() + object.size() || *end == ' ';
    return error == std::errc() && whole ? row : -1;
}

} // namespace

std::unique_ptr<IEventAction> CWebFeed::MakeAction() {
    return std::make_unique<CWebEventAction>(*this);
}

void CWebFeed::NoteCamera(const CWebCamera& camera) {
    std::lock_guard lock(m_mutex);
    m_cameras[camera.strName].identity = camera;
}

void CWebFeed::OnDiagnostic(const CDiagnostic& diagnostic, int64_t now) {
    std::vector<std::string> touched;
    {
        std::lock_guard lock(m_mutex);
        const int row = diagnostic.strCamera.empty() ? SourceRowOf(diagnostic.strObject) : -1;
        for (auto& [name, entry] : m_cameras) {
            const bool mine = diagnostic.strCamera.empty()
                                  ? row >= 0 && entry.identity.nSource == row
                                  : diagnostic.strCamera == name;
            if (!mine) {
                continue;
            }
            auto& failures = entry.state.aFailures;
            const auto same = std::find_if(failures.begin(), failures.end(), [&](const auto& f) {
                return f.strWhat == diagnostic.strWhat && f.strObject == diagnostic.strObject;
            });
            if (diagnostic.bEnded) {
                if (same == failures.end()) {
                    continue;
                }
                failures.erase(same);
            } else if (same != failures.end()) {
                continue;
            } else if (failures.size() < MaxFailures) {
                failures.push_back(
                    {diagnostic.strWhat, diagnostic.strObject, diagnostic.strReason, now});
            }
            touched.push_back(name);
        }
    }
    for (const std::string& name : touched) {
        CWebUpdate update;
        update.eKind = CWebUpdate::EKind::Health;
        update.strCamera = name;
        update.diagnostic = diagnostic;
        Publish(update);
    }
}

void CWebFeed::Forget(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_cameras.erase(name);
}

CWebCameraState CWebFeed::State(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_cameras.find(name);
    return it == m_cameras.end() ? CWebCameraState{} : it->second.state;
}

int CWebFeed::Subscribe(Listener listener) {
    std::lock_guard lock(m_listenerMutex);
    const int id = m_nNextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void CWebFeed::Unsubscribe(int id) {
    std::lock_guard lock(m_listenerMutex);
    m_listeners.erase(id);
}

void CWebFeed::Publish(const CWebUpdate& update) {
    std::lock_guard lock(m_listenerMutex);
    for (const auto& [id, listener] : m_listeners) {
        listener(update);
    }
}

void CWebFeed::NoteEvent(const std::string& name, const CWebEventNote& event) {
    {
        std::lock_guard lock(m_mutex);
        m_cameras[name].state.lastEvent = event;
    }
    CWebUpdate update;
    update.eKind = CWebUpdate::EKind::Event;
    update.strCamera = name;
    update.event = event;
    Publish(update);
}

void CWebFeed::NoteMotion(const std::string& name, bool motion) {
    {
        std::lock_guard lock(m_mutex);
        m_cameras[name].state.bMotion = motion;
    }
    CWebUpdate update;
    update.eKind = CWebUpdate::EKind::Motion;
    update.strCamera = name;
    update.bMotion = motion;
    Publish(update);
}

CWebEventAction::CWebEventAction(CWebFeed& feed) : m_feed(feed) {}

void CWebEventAction::OnIdentity(const CCameraIdentity& identity) {
    if (identity.strName != m_strName && !m_strName.empty()) {
        m_feed.Forget(m_strName);
    }
    m_strName = identity.strName;
    m_camera.strName = identity.strName;
    Announce();
}

void CWebEventAction::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_camera.strStoreFolder = pSettings->m_szStoreDir;
    m_camera.strPrefix = pSettings->m_szNamePrefix;
    m_camera.nSource = pSettings->m_nVideoSource;
    Announce();
}

void CWebEventAction::Announce() {
    if (!m_strName.empty()) {
        m_feed.NoteCamera(m_camera);
    }
}

void CWebEventAction::OnTick(const CTickInfo& tick) {
    m_nNowMs = tick.nMonotonicMs;
    if (m_strName.empty()) {
        return;
    }
    if (tick.bMotion) {
        m_nLastMotionMs = tick.nMonotonicMs;
    } else if (m_bMotionOn && tick.nMonotonicMs - m_nLastMotionMs >= CWebFeed::MotionOffMs) {
        m_bMotionOn = false;
        m_feed.NoteMotion(m_strName, false);
    }
}

void CWebEventAction::OnEvent(CEvent& event) {
    if (m_strName.empty()) {
        return;
    }
    m_feed.NoteEvent(m_strName, {event.nSequence, event.nTime, event.eCause, event.dChangedPercent,
                                 !event.aFiles.empty(), event.Period()});
    if (event.eCause == ECause::Motion) {
        m_nLastMotionMs = m_nNowMs;
        if (!m_bMotionOn) {
            m_bMotionOn = true;
            m_feed.NoteMotion(m_strName, true);
        }
    }
}

void CWebEventAction::Close() {
    if (m_bMotionOn) {
        m_bMotionOn = false;
        m_feed.NoteMotion(m_strName, false);
    }
    // The camera stops: its state goes with it.
    if (!m_strName.empty()) {
        m_feed.Forget(m_strName);
    }
}

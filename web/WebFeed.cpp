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

std::unique_ptr<IEventAction> CWebFeed::MakeAction(const CWebCamera& camera) {
    {
        std::lock_guard lock(m_mutex);
        m_cameras[camera.strName].identity = camera;
    }
    return std::make_unique<CWebEventAction>(*this, camera.strName);
}

void CWebFeed::OnDiagnostic(const CDiagnostic& diagnostic, int64_t now) {
    std::vector<std::string> touched;
    {
        std::lock_guard lock(m_mutex);
        const int row = diagnostic.strCamera.empty() ? SourceRowOf(diagnostic.strObject) : -1;
        for (auto& [name, entry] : m_cameras) {
            const bool mine = diagnostic.strCamera.empty()
                                  ? row >= 0 && entry.identity.nSource == row
                                  : diagnostic.strCamera == entry.identity.strDiagnosticName;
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

CWebEventAction::CWebEventAction(CWebFeed& feed, std::string name)
    : m_feed(feed), m_strName(std::move(name)) {}

void CWebEventAction::OnTick(const CTickInfo& tick) {
    m_nNowMs = tick.nMonotonicMs;
    if (tick.bMotion) {
        m_nLastMotionMs = tick.nMonotonicMs;
    } else if (m_bMotionOn && tick.nMonotonicMs - m_nLastMotionMs >= CWebFeed::MotionOffMs) {
        m_bMotionOn = false;
        m_feed.NoteMotion(m_strName, false);
    }
}

void CWebEventAction::OnEvent(CEvent& event) {
    m_feed.NoteEvent(m_strName, {event.nSequence, event.nTime, event.eCause, event.dChangedPercent,
                                 !event.aFiles.empty()});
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
}

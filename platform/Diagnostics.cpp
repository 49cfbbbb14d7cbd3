#include "platform/Diagnostics.h"

#include "platform/DiagnosticSink.h"
#include "platform/Text.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

// The end of a failure names the action that works again, not the failure: "image
// writing works again", never "cannot write image works again".
struct CRecovery {
    std::string_view failure;
    std::string_view action;
};
constexpr CRecovery Recoveries[] = {
    {"cannot write image", "image writing"},
    {"storage running out", "storage"},
    {"cannot remove old event files", "removing old event files"},
    {"cannot read the kept events", "reading the kept events"},
    {"no free event number", "event numbering"},
    {"naming prefix refused", "naming prefix"},
    {"not storing images, disk space below the limit", "image storing"},
    {"JPEG conversion failed", "JPEG conversion"},
    {"cannot write log", "log writing"},
    {"cannot write HTML log", "HTML log writing"},
    {"FTP upload failed", "FTP upload"},
    {"FTP queue full, oldest upload dropped", "FTP queue"},
    {"cannot start program", "program start"},
    {"program parameter left out", "program parameter"},
    {"cannot record clips", "clip recording"},
    {"cannot write clip", "clip writing"},
    {"clip encoding falls behind", "clip encoding"},
    {"cannot write timelapse", "timelapse writing"},
    {"mail not sent", "mail"},
    {"mail address left out", "mail address"},
    {"mail queue full, oldest event dropped", "mail queue"},
    {"MQTT publish failed", "MQTT publishing"},
    {"MQTT queue full, oldest message dropped", "MQTT queue"},
    {"video source lost", "video source"},
    {"network source lost", "network source"},
    {"video source sends no pictures", "video source"},
    {"video source sends pictures of another size than its format", "video source size"},
    {"camera's video source is not available", "camera's video source"},
    {"object check is off", "object check"},
};

std::string_view RecoveredAction(const std::string& what) {
    for (const CRecovery& recovery : Recoveries) {
        if (recovery.failure == what) {
            return recovery.action;
        }
    }
    return what;
}

} // namespace

std::string CDiagnostic::Line() const {
    std::string line = "ombrelix: ";
    if (!strCamera.empty()) {
        line += EscapeControls(strCamera) + ": ";
    }
    if (bEnded) {
        return line + EscapeControls(std::string(RecoveredAction(strWhat))) +
               " works again: " + EscapeControls(strObject);
    }
    return line + Description();
}

std::string CDiagnostic::Description() const {
    std::string text = EscapeControls(strWhat) + ": " + EscapeControls(strObject);
    if (!strReason.empty()) {
        text += ": " + EscapeControls(strReason);
    }
    return text;
}

void WriteDiagnosticLine(const CDiagnostic& diagnostic) {
    std::fprintf(stderr, "%s\n", diagnostic.Line().c_str());
}

CFailureTracker::CFailureTracker(const IDiagnosticSink& sink, std::string camera)
    : m_sink(sink), m_strCamera(std::move(camera)) {}

void CFailureTracker::Fail(const std::string& what, const std::string& object,
                           const std::string& reason) {
    CDiagnostic diagnostic{"", what, object, reason, false};
    {
        CMutexLock lock(m_mutex);
        if (!m_open.emplace(std::make_tuple(what, object), reason).second) {
            return;
        }
        diagnostic.strCamera = m_strCamera;
    }
    m_sink.Report(diagnostic);
}

void CFailureTracker::Succeed(const std::string& what, const std::string& object) {
    CDiagnostic diagnostic{"", what, object, "", true};
    {
        CMutexLock lock(m_mutex);
        if (m_open.erase(std::make_tuple(what, object)) == 0) {
            return;
        }
        diagnostic.strCamera = m_strCamera;
    }
    m_sink.Report(diagnostic);
}

void CFailureTracker::Clear(const std::string& what) {
    std::vector<std::string> objects;
    {
        CMutexLock lock(m_mutex);
        for (const auto& [key, reason] : m_open) {
            if (std::get<0>(key) == what) {
                objects.push_back(std::get<1>(key));
            }
        }
    }
    for (const std::string& object : objects) {
        Succeed(what, object);
    }
}

void CFailureTracker::SetCamera(std::string camera) {
    CMutexLock lock(m_mutex);
    m_strCamera = std::move(camera);
}

std::string CFailureTracker::Camera() const {
    CMutexLock lock(m_mutex);
    return m_strCamera;
}

size_t CFailureTracker::OpenCount() const {
    CMutexLock lock(m_mutex);
    return m_open.size();
}

#include "platform/Diagnostics.h"

#include "platform/Platform.h"

#include <vector>

std::string CDiagnostic::Line() const {
    std::string line = "ombrelix: ";
    if (!strCamera.empty()) {
        line += strCamera + ": ";
    }
    if (bEnded) {
        return line + strWhat + " works again: " + strObject;
    }
    line += strWhat + ": " + strObject;
    if (!strReason.empty()) {
        line += ": " + strReason;
    }
    return line;
}

CFailureTracker::CFailureTracker(const CPlatform* pPlatform, std::string camera)
    : m_pPlatform(pPlatform), m_strCamera(std::move(camera)) {}

void CFailureTracker::Fail(const std::string& what, const std::string& object,
                           const std::string& reason) {
    CDiagnostic diagnostic{"", what, object, reason, false};
    {
        std::lock_guard lock(m_mutex);
        if (!m_open.emplace(std::make_tuple(what, object), reason).second) {
            return;
        }
        diagnostic.strCamera = m_strCamera;
    }
    const CPlatform& platform = m_pPlatform ? *m_pPlatform : CPlatform::System();
    platform.Report(diagnostic);
}

void CFailureTracker::Succeed(const std::string& what, const std::string& object) {
    CDiagnostic diagnostic{"", what, object, "", true};
    {
        std::lock_guard lock(m_mutex);
        if (m_open.erase(std::make_tuple(what, object)) == 0) {
            return;
        }
        diagnostic.strCamera = m_strCamera;
    }
    const CPlatform& platform = m_pPlatform ? *m_pPlatform : CPlatform::System();
    platform.Report(diagnostic);
}

void CFailureTracker::Clear(const std::string& what) {
    std::vector<std::string> objects;
    {
        std::lock_guard lock(m_mutex);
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
    std::lock_guard lock(m_mutex);
    m_strCamera = std::move(camera);
}

size_t CFailureTracker::OpenCount() const {
    std::lock_guard lock(m_mutex);
    return m_open.size();
}

#include "net/MqttUsers.h"

#include "platform/Diagnostics.h"

void CMqttUsers::Add(const void* pOwner, const std::string& name,
                     const IDiagnosticSink& diagnostics, CMessages announcements) {
    std::lock_guard lock(m_mutex);
    m_users[pOwner] = {name, &diagnostics, std::move(announcements)};
}

void CMqttUsers::Remove(const void* pOwner) {
    std::lock_guard lock(m_mutex);
    m_users.erase(pOwner);
}

CMqttUsers::CMessages CMqttUsers::Announcements() const {
    std::lock_guard lock(m_mutex);
    CMessages all;
    for (const auto& [owner, user] : m_users) {
        all.insert(all.end(), user.aAnnouncements.begin(), user.aAnnouncements.end());
    }
    return all;
}

void CMqttUsers::Report(const CDiagnostic& diagnostic) const {
    std::lock_guard lock(m_mutex);
    if (m_users.empty()) {
        WriteDiagnosticLine(diagnostic);
        return;
    }
    for (const auto& [owner, user] : m_users) {
        CDiagnostic copy = diagnostic;
        copy.strCamera = user.strName;
        user.pDiagnostics->Report(copy);
    }
}

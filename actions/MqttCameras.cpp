#include "actions/MqttCameras.h"

#include "platform/Diagnostics.h"

void CMqttCameras::Add(const void* pOwner, const std::string& camera,
                       const IDiagnosticSink& diagnostics) {
    std::lock_guard lock(m_mutex);
    m_cameras[pOwner] = {camera, &diagnostics};
}

void CMqttCameras::Remove(const void* pOwner) {
    std::lock_guard lock(m_mutex);
    m_cameras.erase(pOwner);
}

std::set<std::string> CMqttCameras::Names() const {
    std::lock_guard lock(m_mutex);
    std::set<std::string> names;
    for (const auto& [owner, camera] : m_cameras) {
        names.insert(camera.strName);
    }
    return names;
}

void CMqttCameras::Report(const CDiagnostic& diagnostic) const {
    std::lock_guard lock(m_mutex);
    if (m_cameras.empty()) {
        WriteDiagnosticLine(diagnostic);
        return;
    }
    for (const auto& [owner, camera] : m_cameras) {
        CDiagnostic copy = diagnostic;
        copy.strCamera = camera.strName;
        camera.pDiagnostics->Report(copy);
    }
}

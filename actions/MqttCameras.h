#pragma once

#include "platform/DiagnosticSink.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

// The cameras on one MQTT link: their names (for the discovery) and the sinks their
// reports go to. As a sink it hands every report of the link to each camera, under that
// camera's name, so a broker outage shows in every camera it withholds events of; with no
// camera (the link closing after its last one) the line goes to standard error.
class CMqttCameras final : public IDiagnosticSink {
public:
    // owner: the publisher, which stays until Remove; diagnostics outlives it.
    void Add(const void* pOwner, const std::string& camera, const IDiagnosticSink& diagnostics);
    void Remove(const void* pOwner);
    std::set<std::string> Names() const;

    void Report(const CDiagnostic& diagnostic) const override;

private:
    struct CCamera {
        std::string strName;
        const IDiagnosticSink* pDiagnostics;
    };
    mutable std::mutex m_mutex;
    std::map<const void*, CCamera> m_cameras;
};

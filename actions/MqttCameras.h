#pragma once

#include "platform/Platform.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

// The cameras on one MQTT link: their names (for the discovery) and the platforms their
// reports go to. As a platform it hands every report of the link to each camera, under
// that camera's name, so a broker outage shows in every camera it withholds events of;
// with no camera it goes to the system's platform.
class CMqttCameras final : public CPlatform {
public:
    // owner: the publisher, which stays until Remove; pPlatform outlives it.
    void Add(const void* pOwner, const std::string& camera, const CPlatform* pPlatform);
    void Remove(const void* pOwner);
    std::set<std::string> Names() const;

    void Report(const CDiagnostic& diagnostic) const override;

private:
    struct CCamera {
        std::string strName;
        const CPlatform* pPlatform;
    };
    mutable std::mutex m_mutex;
    std::map<const void*, CCamera> m_cameras;
};

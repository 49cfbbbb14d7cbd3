#pragma once

#include "platform/DiagnosticSink.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The users of one MQTT link (the cameras' publishers): the names their reports go under,
// the sinks that hear them and the retained messages each announces at every connect. As
// a sink it hands every report of the link to each user, under that user's name, so a
// broker outage shows in every camera it withholds events of; with no user (the link
// closing after its last one) the line goes to standard error.
class CMqttUsers final : public IDiagnosticSink {
public:
    using CMessages = std::vector<std::pair<std::string, std::string>>; // topic, payload

    // owner: the user, which stays until Remove; diagnostics outlives it.
    void Add(const void* pOwner, const std::string& name, const IDiagnosticSink& diagnostics,
             CMessages announcements);
    void Remove(const void* pOwner);
    // What every user announces, in no particular order.
    CMessages Announcements() const;

    void Report(const CDiagnostic& diagnostic) const override;

private:
    struct CUser {
        std::string strName;
        const IDiagnosticSink* pDiagnostics;
        CMessages aAnnouncements;
    };
    mutable std::mutex m_mutex;
    std::map<const void*, CUser> m_users;
};

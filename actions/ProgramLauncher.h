#pragma once

#include "event/EventAction.h"

#include <memory>
#include <string>

class IPlatform;
class CFailureTracker;

// Starts the user's program for an event whose cause has its process flag set, with the
// chosen file names (no directory, each followed by a blank) as its parameters. The
// program is not waited for.
class CProgramLauncher final : public IEventAction {
public:
    CProgramLauncher(const IPlatform& platform, CFailureTracker& failures);

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnEvent(CEvent& event) override;

    // The parameter string of an event.
    static std::string Parameters(const CCameraSettings& s, int32_t event);

private:
    const IPlatform& m_platform;
    CFailureTracker& m_failures;
    std::shared_ptr<const CCameraSettings> m_pSettings;
};

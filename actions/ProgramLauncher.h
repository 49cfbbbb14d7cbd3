#pragma once

#include "event/EventAction.h"

#include <memory>
#include <string>
#include <vector>

class IPlatform;
class CFailureTracker;

// Starts the user's program for an event whose cause has its process flag set, with the
// chosen file names (no directory) as its arguments, each one argument whatever it holds.
// A name is passed only when its file is there: the event's pictures that the store wrote
// for it, the camera's log once it exists; a name that begins with "-" goes as "./NAME", so
// no prefix becomes an option of the program. The program is not waited for.
class CProgramLauncher final : public IEventAction {
public:
    CProgramLauncher(const IPlatform& platform, CFailureTracker& failures);

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnEvent(CEvent& event) override;

    // The arguments of an event, in the fixed order BMP, DIB, JPEG, log.
    static std::vector<std::string> Arguments(const CCameraSettings& s, const CEvent& event);
    // The program takes the JPEG of an event of this cause: the store then places it with
    // the event itself, so it is there when the program starts.
    static bool TakesJpeg(const CCameraSettings& s, ECause cause);
    // A file name as an argument: "./NAME" when it begins with "-".
    static std::string AsArgument(const std::string& name);

private:
    // Says once when a ticked parameter names files the camera does not store.
    void CheckParameters(const CCameraSettings& s);

    const IPlatform& m_platform;
    CFailureTracker& m_failures;
    std::shared_ptr<const CCameraSettings> m_pSettings;
};

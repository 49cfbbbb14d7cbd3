#pragma once

#include "event/EventAction.h"

#include <memory>
#include <string>

class IClock;
class CFailureTracker;

constexpr const char* SharedLogName = "log.txt";

// The camera's text log: one tab-separated line per event, appended to the log of the
// camera's source ("log<source>.txt") and to the log shared by all cameras ("log.txt"),
// the camera's first line preceded by a header of the chosen columns. Each line goes into
// a file whole or not at all, under an advisory lock, since several cameras (and programs)
// append to the same files. Fills CEvent::strLogLine.
class CEventLog final : public IEventAction {
public:
    CEventLog(const IClock& clock, CFailureTracker& failures);

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnEvent(CEvent& event) override;

    // The header line of the chosen columns and the data line of an event, without the
    // line break in front.
    static std::string HeaderLine(const CCameraSettings& s);
    std::string DataLine(const CCameraSettings& s, const CEvent& event) const;

    bool Started() const { return m_bLogStarted == 1; }

private:
    const IClock& m_clock;
    CFailureTracker& m_failures;
    std::shared_ptr<const CCameraSettings> m_pSettings;
    int32_t m_bLogStarted = 0;
};

#pragma once

#include "event/EventAction.h"

#include <memory>
#include <string>

class IClock;
class CFailureTracker;

// The camera's motion periods and what its object check found, for the event browser: one
// tab-separated line per note, appended to "periods<source>.txt" beside the text log, which
// stays one line per event as it always was. The lines:
//   start <number> <time>                      a period began (its first event's number)
//   end <number> <start> <end> <events> <last event> <strongest %> <labels, comma-separated>
//   object <event> <label> <score> <x> <y> <width> <height>
// Times as the text log writes them (hh:mm:ss/MM-DD-YYYY, local). Written while the camera
// groups periods (periods=1) or checks objects.
class CPeriodLog final : public IEventAction {
public:
    CPeriodLog(const IClock& clock, CFailureTracker& failures);

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnEvent(CEvent& event) override;
    void OnPeriodStart(const CMotionPeriod& period) override;
    void OnPeriodEnd(const CMotionPeriod& period) override;

    // The lines as written, without their line break.
    std::string StartLine(const CMotionPeriod& period) const;
    std::string EndLine(const CMotionPeriod& period) const;
    static std::string ObjectLine(int32_t sequence, const CEventObject& object);

private:
    void Append(const std::string& line);
    std::string TimeText(int64_t time) const;

    const IClock& m_clock;
    CFailureTracker& m_failures;
    std::shared_ptr<const CCameraSettings> m_pSettings;
};

// The file of a camera's period notes.
std::string PeriodLogPath(const CCameraSettings& settings);
constexpr const char* PeriodLogFailure = "cannot write period log";

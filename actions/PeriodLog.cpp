#include "actions/PeriodLog.h"

#include "actions/EventName.h"
#include "actions/LogFile.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr const char* Tab = "\t";

} // namespace

std::string PeriodLogPath(const CCameraSettings& s) {
    return JoinPath(s.m_szStoreDir, "periods" + SourceNumberText(s.m_nVideoSource) + ".txt");
}

CPeriodLog::CPeriodLog(const IClock& clock, CFailureTracker& failures)
    : m_clock(clock), m_failures(failures) {}

void CPeriodLog::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
}

std::string CPeriodLog::TimeText(int64_t time) const {
    const std::tm t = m_clock.LocalTime(time);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d/%02d-%02d-%04d", t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return text;
}

std::string CPeriodLog::StartLine(const CMotionPeriod& period) const {
    return std::string("start") + Tab + std::to_string(period.nNumber) + Tab +
           TimeText(period.nStartTime);
}

std::string CPeriodLog::EndLine(const CMotionPeriod& period) const {
    char strongest[32];
    std::snprintf(strongest, sizeof strongest, "%.2f", period.dStrongest);
    std::string labels;
    for (const std::string& label : period.aLabels) {
        labels += (labels.empty() ? "" : ",") + label;
    }
    return std::string("end") + Tab + std::to_string(period.nNumber) + Tab +
           TimeText(period.nStartTime) + Tab + TimeText(period.nEndTime) + Tab +
           std::to_string(period.nEvents) + Tab + std::to_string(period.nLastEvent) + Tab +
           strongest + Tab + labels;
}

std::string CPeriodLog::ObjectLine(int32_t sequence, const CEventObject& object) {
    char score[32];
    std::snprintf(score, sizeof score, "%.3f", double(object.fScore));
    return std::string("object") + Tab + std::to_string(sequence) + Tab + object.strLabel + Tab +
           score + Tab + std::to_string(object.box.nX) + Tab + std::to_string(object.box.nY) + Tab +
           std::to_string(object.box.nWidth) + Tab + std::to_string(object.box.nHeight);
}

void CPeriodLog::Append(const std::string& line) {
    if (!m_pSettings) {
        return;
    }
    CLogFile file;
    if (file.OpenForAppend(PeriodLogPath(*m_pSettings)) && file.Append(line + "\n")) {
        m_failures.Succeed(PeriodLogFailure, StoreFolderName(*m_pSettings));
        return;
    }
    const int error = errno != 0 ? errno : EIO;
    m_failures.Fail(PeriodLogFailure, StoreFolderName(*m_pSettings), LogFileError(error));
}

void CPeriodLog::OnEvent(CEvent& event) {
    if (!event.object.Empty() && event.nSequence > 0) {
        Append(ObjectLine(event.nSequence, event.object));
    }
}

void CPeriodLog::OnPeriodStart(const CMotionPeriod& period) {
    Append(StartLine(period));
}

void CPeriodLog::OnPeriodEnd(const CMotionPeriod& period) {
    Append(EndLine(period));
}

#include "engine/MotionPeriods.h"

#include <algorithm>
#include <climits>

namespace {

void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(item);
    }
}

} // namespace

bool CMotionPeriods::Motion(int64_t nowMs, double changedPercent, int64_t time) {
    EndAfterGap(nowMs);
    if (!m_open) {
        m_open = CMotionPeriod{};
        m_open->nStartMs = nowMs;
        m_open->nEndMs = nowMs;
        m_open->nStartTime = time;
        m_open->nEndTime = time;
        m_open->dStrongest = changedPercent;
        return true;
    }
    if (nowMs >= m_open->nEndMs) {
        m_open->nEndMs = nowMs;
        m_open->nEndTime = std::max(m_open->nEndTime, time);
    }
    m_open->dStrongest = std::max(m_open->dStrongest, changedPercent);
    return false;
}

void CMotionPeriods::EndAfterGap(int64_t nowMs) {
    if (m_open && nowMs - m_open->nEndMs >= m_nGapMs) {
        m_aEnded.push_back(std::move(*m_open));
        m_open.reset();
    }
}

bool CMotionPeriods::Event(int32_t sequence, int64_t nowMs, double changedPercent, int64_t time) {
    Motion(nowMs, changedPercent, time);
    const bool first = m_open->nNumber == 0;
    if (first) {
        m_open->nNumber = sequence;
    }
    m_open->nLastEvent = sequence;
    ++m_open->nEvents;
    return first;
}

void CMotionPeriods::Label(const std::string& label) {
    if (m_open) {
        AddOnce(m_open->aLabels, label);
    }
}

void CMotionPeriods::Clip(const std::string& clip) {
    if (m_open) {
        AddOnce(m_open->aClips, clip);
    }
}

std::optional<CMotionPeriod> CMotionPeriods::Tick(int64_t nowMs) {
    EndAfterGap(nowMs);
    if (m_aEnded.empty()) {
        return std::nullopt;
    }
    CMotionPeriod ended = std::move(m_aEnded.front());
    m_aEnded.pop_front();
    return ended;
}

std::optional<CMotionPeriod> CMotionPeriods::Close() {
    if (m_open) {
        m_aEnded.push_back(std::move(*m_open));
        m_open.reset();
    }
    return Tick(INT64_MIN);
}

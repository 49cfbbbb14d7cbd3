#include "app/FailureBoard.h"

#include <algorithm>

bool CFailureBoard::Apply(const CDiagnostic& diagnostic, const void* pSource) {
    const auto same = [&](const CEntry& entry) {
        return entry.diagnostic.strCamera == diagnostic.strCamera &&
               entry.diagnostic.strWhat == diagnostic.strWhat &&
               entry.diagnostic.strObject == diagnostic.strObject;
    };
    const auto found = std::find_if(m_aOpen.begin(), m_aOpen.end(), same);
    if (diagnostic.bEnded) {
        if (found == m_aOpen.end()) {
            return false;
        }
        m_aOpen.erase(found);
        return true;
    }
    if (found != m_aOpen.end()) {
        // The same failure again (another reason): it becomes the newest.
        m_aOpen.erase(found);
    }
    m_aOpen.push_back({diagnostic, pSource});
    return true;
}

bool CFailureBoard::RemoveSource(const void* pSource) {
    return std::erase_if(m_aOpen, [&](const CEntry& entry) { return entry.pSource == pSource; }) >
           0;
}

std::vector<std::string> CFailureBoard::Lines() const {
    std::vector<std::string> lines;
    for (const CEntry& entry : m_aOpen) {
        lines.push_back(entry.diagnostic.Line());
    }
    return lines;
}

std::vector<std::string> CFailureBoard::Descriptions() const {
    std::vector<std::string> descriptions;
    for (const CEntry& entry : m_aOpen) {
        descriptions.push_back(entry.diagnostic.Description());
    }
    return descriptions;
}

std::string CFailureBoard::Latest() const {
    return m_aOpen.empty() ? std::string() : m_aOpen.back().diagnostic.Line();
}

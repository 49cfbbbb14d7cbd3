#pragma once

#include "platform/SystemPlatform.h"

#include <string>
#include <utility>
#include <vector>

// Records the programs the code under test asks to start instead of starting them.
class CRecordingPlatform : public CSystemPlatform {
public:
    bool ShellOpen(const std::string& file, const std::string& parameters) const override {
        m_aCalls.emplace_back(file, parameters);
        return true;
    }
    mutable std::vector<std::pair<std::string, std::string>> m_aCalls;
};

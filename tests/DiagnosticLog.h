#pragma once

#include "platform/DiagnosticSink.h"
#include "platform/Diagnostics.h"

#include <mutex>
#include <string>
#include <vector>

// Keeps every diagnostic line reported, from any thread.
class CDiagnosticLog : public IDiagnosticSink {
public:
    void Report(const CDiagnostic& diagnostic) const override {
        std::lock_guard lock(m_mutex);
        m_aLines.push_back(diagnostic.Line());
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(m_mutex);
        return m_aLines;
    }
    // Every line, for a failure message.
    std::string Joined() const {
        std::string text;
        for (const std::string& line : Lines()) {
            text += line + "\n";
        }
        return text;
    }
    size_t Count(const std::string& part) const {
        size_t count = 0;
        for (const std::string& line : Lines()) {
            count += line.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_aLines;
};

#include "web/WebSessions.h"

#include "platform/Clock.h"

#include <cstdio>
#include <openssl/rand.h>

namespace {

constexpr int TokenBytes = 32; // 256 bits

} // namespace

CWebSessions::CWebSessions(const IClock& clock) : m_clock(clock) {}

bool CWebSessions::Live(const CSession& session, int64_t now) const {
    return now - session.nUsedMs < IdleMs && now - session.nCreatedMs < MaxAgeMs;
}

std::string CWebSessions::Create(const std::string& user) {
    unsigned char bytes[TokenBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return "";
    }
    std::string token;
    for (const unsigned char byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        token += pair;
    }
    const int64_t now = m_clock.MonotonicMs();
    std::lock_guard lock(m_mutex);
    std::erase_if(m_sessions, [&](const auto& entry) { return !Live(entry.second, now); });
    if (m_sessions.size() >= MaxSessions) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            oldest = it->second.nUsedMs < oldest->second.nUsedMs ? it : oldest;
        }
        m_sessions.erase(oldest);
    }
    m_sessions[token] = {user, now, now};
    return token;
}

std::optional<std::string> CWebSessions::Use(const std::string& token) {
    const int64_t now = m_clock.MonotonicMs();
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(token);
    if (it == m_sessions.end()) {
        return std::nullopt;
    }
    if (!Live(it->second, now)) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->second.nUsedMs = now;
    return it->second.strUser;
}

std::optional<std::string> CWebSessions::Peek(const std::string& token) const {
    const int64_t now = m_clock.MonotonicMs();
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(token);
    if (it == m_sessions.end() || !Live(it->second, now)) {
        return std::nullopt;
    }
    return it->second.strUser;
}

void CWebSessions::End(const std::string& token) {
    std::lock_guard lock(m_mutex);
    m_sessions.erase(token);
}

void CWebSessions::EndUser(const std::string& user) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_sessions, [&](const auto& entry) { return entry.second.strUser == user; });
}

size_t CWebSessions::Count() const {
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

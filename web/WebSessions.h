#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

class IClock;

// The logged-in sessions: each a 256-bit random token, the cookie's value, bound to a
// user. A session ends at logout, after IdleMs without a request, and IdleMs at the latest
// MaxAgeMs after login. Thread-safe.
class CWebSessions {
public:
    static constexpr int64_t IdleMs = 30LL * 60 * 1000;
    static constexpr int64_t MaxAgeMs = 12LL * 3600 * 1000;
    // The oldest session goes when a new one would pass this many.
    static constexpr size_t MaxSessions = 4096;

    // Times are clock's monotonic time; clock outlives the sessions.
    explicit CWebSessions(const IClock& clock);

    // A new session of user; its token (64 hex digits). Empty when no random numbers.
    std::string Create(const std::string& user);
    // The user of a live session, which counts as used now; nothing for an unknown or
    // ended one.
    std::optional<std::string> Use(const std::string& token);
    // The user of a live session without counting it as used (a stream checking it is still
    // allowed to run).
    std::optional<std::string> Peek(const std::string& token) const;
    void End(const std::string& token);
    // Ends every session of user (removed, or its password or rights changed).
    void EndUser(const std::string& user);
    size_t Count() const;

private:
    struct CSession {
        std::string strUser;
        int64_t nCreatedMs = 0;
        int64_t nUsedMs = 0;
    };
    bool Live(const CSession& session, int64_t now) const;

    const IClock& m_clock;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, CSession> m_sessions;
};

#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

// Slows down password guessing per client address: after FreeFailures failed logins each
// further attempt must wait 2^(n - FreeFailures) seconds after the last failure (n failures
// so far), at most MaxWaitMs. A successful login clears the address. Thread-safe.
class CLoginThrottle {
public:
    static constexpr int FreeFailures = 5;
    static constexpr int64_t MaxWaitMs = 60 * 1000;
    // Addresses not heard of for this long are forgotten (the map stays small).
    static constexpr int64_t ForgetMs = 3600 * 1000;

    // 0 when address may try now, else how many milliseconds it must still wait.
    int64_t WaitMs(const std::string& address, int64_t now) const;
    // A failed login; true when it is the one that starts the waiting (said once).
    bool Failed(const std::string& address, int64_t now);
    // A successful login; true when the address had been waiting.
    bool Succeeded(const std::string& address);

private:
    struct CEntry {
        int nFailures = 0;
        int64_t nLastMs = 0;
    };
    static int64_t WaitAfter(int failures);

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, CEntry> m_entries;
};

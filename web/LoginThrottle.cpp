#include "web/LoginThrottle.h"

#include <algorithm>

namespace {

constexpr int64_t SecondMs = 1000;
constexpr size_t ForgetCheckSize = 1024;
// Beyond this many addresses (many IPv6 addresses of one attacker) the ones not yet
// waiting are forgotten first.
constexpr size_t MaxAddresses = 16384;

} // namespace

int64_t CLoginThrottle::WaitAfter(int failures) {
    if (failures < FreeFailures) {
        return 0;
    }
    const int exponent = std::min(failures - FreeFailures, 6); // 2^6 s is past the cap
    return std::min<int64_t>(SecondMs << exponent, MaxWaitMs);
}

int64_t CLoginThrottle::WaitMs(const std::string& address, int64_t now) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(address);
    if (it == m_entries.end()) {
        return 0;
    }
    const int64_t ready = it->second.nLastMs + WaitAfter(it->second.nFailures);
    return std::max<int64_t>(ready - now, 0);
}

bool CLoginThrottle::Failed(const std::string& address, int64_t now) {
    std::lock_guard lock(m_mutex);
    if (m_entries.size() >= ForgetCheckSize) {
        std::erase_if(m_entries,
                      [now](const auto& entry) { return now - entry.second.nLastMs > ForgetMs; });
    }
    if (m_entries.size() >= MaxAddresses) {
        std::erase_if(m_entries,
                      [](const auto& entry) { return entry.second.nFailures < FreeFailures; });
    }
    CEntry& entry = m_entries[address];
    ++entry.nFailures;
    entry.nLastMs = now;
    return entry.nFailures == FreeFailures;
}

bool CLoginThrottle::Succeeded(const std::string& address) {
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(address);
    if (it == m_entries.end()) {
        return false;
    }
    const bool waited = it->second.nFailures >= FreeFailures;
    m_entries.erase(it);
    return waited;
}

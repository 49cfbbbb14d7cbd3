#include "drivers/PacketFeed.h"

#include <algorithm>

CPacketFeed::CSubscription::~CSubscription() {
    m_pFeed->Unsubscribe(m_nId);
}

std::unique_ptr<CPacketFeed::CSubscription>
CPacketFeed::Subscribe(const std::shared_ptr<CPacketFeed>& pFeed, Sink sink) {
    uint64_t id = 0;
    {
        CMutexLock lock(pFeed->m_mutex);
        id = pFeed->m_nNextId++;
        pFeed->m_sinks.emplace_back(id, std::move(sink));
        pFeed->m_nSinks = pFeed->m_sinks.size();
    }
    pFeed->CallHook();
    return std::unique_ptr<CSubscription>(new CSubscription(pFeed, id));
}

void CPacketFeed::Unsubscribe(uint64_t id) {
    {
        CMutexLock lock(m_mutex);
        std::erase_if(m_sinks, [id](const auto& entry) { return entry.first == id; });
        m_nSinks = m_sinks.size();
    }
    CallHook();
}

void CPacketFeed::Publish(const SStreamPacket& packet) {
    CMutexLock lock(m_mutex);
    for (const auto& [id, sink] : m_sinks) {
        sink(packet);
    }
}

void CPacketFeed::SetWantedHook(std::function<void()> hook) {
    CMutexLock lock(m_hookMutex);
    m_hook = std::move(hook);
}

void CPacketFeed::CallHook() {
    CMutexLock lock(m_hookMutex);
    if (m_hook) {
        m_hook();
    }
}

#include "actions/PacketRing.h"

#include <utility>

void CPacketRing::Push(CTimedPacket packet, int64_t keepMs, int64_t pinnedMs) {
    if (m_packets.empty() && !packet.IsKey()) {
        return; // a group without its keyframe cannot be decoded
    }
    m_nBytes += static_cast<size_t>(packet.pPacket->size);
    const int64_t newest = packet.nMs;
    m_packets.push_back(std::move(packet));
    // Drop the first group while the next one still reaches back far enough, or while the
    // ring is over its budget (the newest group always stays).
    for (size_t second = SecondKey(); second < m_packets.size(); second = SecondKey()) {
        const int64_t secondMs = m_packets[second].nMs;
        const bool bNotNeeded = secondMs <= newest - keepMs && secondMs <= pinnedMs;
        if (!bNotNeeded && m_nBytes <= m_nMaxBytes) {
            break;
        }
        DropFront(second);
    }
}

void CPacketRing::Clear() {
    m_packets.clear();
    m_nBytes = 0;
}

size_t CPacketRing::KeyAtOrBefore(int64_t ms) const {
    size_t found = m_packets.size();
    for (size_t i = 0; i < m_packets.size(); ++i) {
        if (!m_packets[i].IsKey()) {
            continue;
        }
        if (found == m_packets.size() || m_packets[i].nMs <= ms) {
            found = i;
        }
        if (m_packets[i].nMs > ms) {
            break;
        }
    }
    return found;
}

size_t CPacketRing::SecondKey() const {
    for (size_t i = 1; i < m_packets.size(); ++i) {
        if (m_packets[i].IsKey()) {
            return i;
        }
    }
    return m_packets.size();
}

void CPacketRing::DropFront(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        m_nBytes -= static_cast<size_t>(m_packets.front().pPacket->size);
        m_packets.pop_front();
    }
}

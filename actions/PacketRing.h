#pragma once

#include "platform/FfmpegHandles.h"

#include <cstddef>
#include <cstdint>
#include <deque>

// One encoded frame and the camera's clock when it was grabbed.
struct CTimedPacket {
    CPacketPtr pPacket;
    int64_t nMs = 0;
    bool IsKey() const { return (pPacket->flags & AV_PKT_FLAG_KEY) != 0; }
};

// The recent encoded frames of a camera, always starting at a keyframe, so a clip can begin
// before the event that starts it. Holds at least keepMs behind the newest frame (as far
// as whole keyframe groups allow) and never more than maxBytes.
class CPacketRing {
public:
    explicit CPacketRing(size_t maxBytes) : m_nMaxBytes(maxBytes) {}

    // Adds the newest packet and drops the oldest groups no longer needed. Packets at or
    // after pinnedMs stay whatever keepMs says.
    void Push(CTimedPacket packet, int64_t keepMs, int64_t pinnedMs);
    void Clear();

    // The index of the last keyframe at or before ms, else of the first one; size() when
    // the ring holds none.
    size_t KeyAtOrBefore(int64_t ms) const;
    const CTimedPacket& operator[](size_t i) const { return m_packets[i]; }
    size_t size() const { return m_packets.size(); }
    size_t Bytes() const { return m_nBytes; }

private:
    size_t SecondKey() const;
    void DropFront(size_t count);

    size_t m_nMaxBytes;
    size_t m_nBytes = 0;
    std::deque<CTimedPacket> m_packets;
};

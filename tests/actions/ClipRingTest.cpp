#include "actions/PacketRing.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t FrameMs = 100;
constexpr int KeyEvery = 10; // a keyframe each second

CTimedPacket Packet(int64_t ms, int size, bool bKey) {
    CPacketPtr pPacket(av_packet_alloc());
    EXPECT_EQ(av_new_packet(pPacket.get(), size), 0);
    pPacket->flags = bKey ? AV_PKT_FLAG_KEY : 0;
    return {std::move(pPacket), ms};
}

// Pushes frames 0 .. toMs, a keyframe every second, each frame of size bytes.
void Fill(CPacketRing& ring, int64_t toMs, int size, int64_t keepMs, int64_t pinnedMs) {
    for (int64_t ms = 0; ms <= toMs; ms += FrameMs) {
        ring.Push(Packet(ms, size, (ms / FrameMs) % KeyEvery == 0), keepMs, pinnedMs);
    }
}

// The ring always starts at a keyframe and reaches back at least keepMs (whole seconds of
// keyframe groups), or to a pinned start; the byte budget beats both.
TEST(ClipRing, KeepsWholeGroupsBackToTheAskedTimeWithinItsBudget) {
    constexpr int64_t Unpinned = INT64_MAX;
    struct CCase {
        const char* szName;
        size_t nBudget;
        int nSize;
        int64_t nKeepMs;
        int64_t nPinnedMs;
        int64_t nExpectedFirstMs;
    };
    const CCase cases[] = {
        {"2 s asked, keyframe at 8 s", 1 << 20, 100, 2000, Unpinned, 8000},
        {"2.5 s asked reaches the group of 7 s", 1 << 20, 100, 2500, Unpinned, 7000},
        {"nothing asked keeps the current group", 1 << 20, 100, 0, Unpinned, 10000},
        {"a pinned start stays", 1 << 20, 100, 0, 4000, 4000},
        {"the budget drops the oldest groups", 25000, 1000, 5000, Unpinned, 8000},
        {"the newest group stays over budget", 100, 1000, 5000, Unpinned, 10000},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.szName);
        CPacketRing ring(c.nBudget);
        Fill(ring, 10000, c.nSize, c.nKeepMs, c.nPinnedMs);
        ASSERT_GT(ring.size(), 0u);
        EXPECT_TRUE(ring[0].IsKey());
        EXPECT_EQ(ring[0].nMs, c.nExpectedFirstMs);
        EXPECT_EQ(ring.Bytes(), ring.size() * static_cast<size_t>(c.nSize));
    }
}

TEST(ClipRing, FindsTheKeyframeAtOrBeforeATime) {
    CPacketRing ring(1 << 20);
    ring.Push(Packet(0, 10, false), 5000, INT64_MAX); // no keyframe yet: not kept
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.KeyAtOrBefore(0), 0u);
    Fill(ring, 3000, 10, 5000, INT64_MAX);
    EXPECT_EQ(ring[ring.KeyAtOrBefore(2500)].nMs, 2000);
    EXPECT_EQ(ring[ring.KeyAtOrBefore(2000)].nMs, 2000);
    EXPECT_EQ(ring[ring.KeyAtOrBefore(-500)].nMs, 0) << "before the ring: its first keyframe";
}

} // namespace

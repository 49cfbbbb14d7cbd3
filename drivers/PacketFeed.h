#pragma once

#include "platform/FfmpegHandles.h"
#include "platform/ThreadAnnotations.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What one connection to a camera's stream carries: its codec parameters (with the size
// and parameter sets a file of its packets needs), the clock its time stamps count in and
// its picture rate when known. A reconnection is a new stream: its packets may be of
// other parameters, and their time stamps start afresh.
struct CStreamInfo {
    CCodecParametersPtr pCodec;
    AVRational timeBase{1, 1};
    AVRational frameRate{0, 1};
};

// One compressed picture of a camera's stream as the camera sent it. The packet and the
// stream stay valid for the call it is handed to; a taker that keeps it makes its own
// reference (av_packet_clone). Its time stamps are in the stream's time base, its decoding
// time always set and rising; nMs is when the camera took it, on the program's monotonic
// clock in milliseconds.
struct SStreamPacket {
    const AVPacket& packet;
    const std::shared_ptr<const CStreamInfo>& pStream;
    int64_t nMs = 0;
};

// The packets of a network camera's main stream, for takers that copy them as they are
// (clips). The camera reads the stream for them only while someone subscribes: with a
// sub-stream for its pictures, its main stream is not even opened until then. Any thread.
class CPacketFeed {
public:
    using Sink = std::function<void(const SStreamPacket&)>;

    // While it lives its sink gets every packet; once destroyed, never again (a delivery in
    // progress is waited for, so the sink may go right after).
    class CSubscription {
    public:
        ~CSubscription();
        CSubscription(const CSubscription&) = delete;
        CSubscription& operator=(const CSubscription&) = delete;

    private:
        friend class CPacketFeed;
        CSubscription(std::shared_ptr<CPacketFeed> pFeed, uint64_t id)
            : m_pFeed(std::move(pFeed)), m_nId(id) {}
        std::shared_ptr<CPacketFeed> m_pFeed;
        uint64_t m_nId;
    };

    // separate: the packets come from a stream of their own, not the one the pictures are
    // decoded from.
    explicit CPacketFeed(bool separate) : m_bSeparate(separate) {}

    // Subscribes sink; the feed must be held by a shared_ptr.
    static std::unique_ptr<CSubscription> Subscribe(const std::shared_ptr<CPacketFeed>& pFeed,
                                                    Sink sink);
    // True while someone takes the packets.
    bool Wanted() const { return m_nSinks.load() > 0; }
    // True when the packets are not those of the stream the pictures come from.
    bool SeparateStream() const { return m_bSeparate; }

    // The camera's side: hands a packet to every sink, on the caller's thread.
    void Publish(const SStreamPacket& packet) EXCLUDES(m_mutex);
    // Called whenever Wanted() changes, with no lock held but the hook's own (so a hook set
    // to null is never called again once SetWantedHook returns); null: nobody.
    void SetWantedHook(std::function<void()> hook) EXCLUDES(m_hookMutex);

private:
    void Unsubscribe(uint64_t id) EXCLUDES(m_mutex);
    void CallHook() EXCLUDES(m_hookMutex);

    const bool m_bSeparate;
    CMutex m_mutex; // held while a packet is handed out, so an unsubscribed sink is never called
    std::vector<std::pair<uint64_t, Sink>> m_sinks GUARDED_BY(m_mutex);
    uint64_t m_nNextId GUARDED_BY(m_mutex) = 1;
    std::atomic<size_t> m_nSinks{0};
    CMutex m_hookMutex ACQUIRED_AFTER(m_mutex);
    std::function<void()> m_hook GUARDED_BY(m_hookMutex);
};

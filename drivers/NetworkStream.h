#pragma once

#include "drivers/NetworkPicture.h"
#include "drivers/NetworkSource.h"
#include "drivers/PacketFeed.h"
#include "drivers/PictureDecoder.h"
#include "platform/FfmpegHandles.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class IClock;

// Maps a stream's time stamps onto the monotonic clock: the camera's spacing of pictures,
// anchored at the earliest arrival it allows, never going back.
class CStreamClock {
public:
    // clock outlives the mapping.
    explicit CStreamClock(const IClock& clock) : m_clock(clock) {}
    // When the picture of time stamp ts (in base; AV_NOPTS_VALUE: unknown) was taken.
    std::chrono::steady_clock::time_point Map(int64_t ts, AVRational base);

private:
    const IClock& m_clock;
    bool m_bMapped = false;
    std::chrono::steady_clock::time_point m_origin; // where time stamp 0 maps to
    std::chrono::steady_clock::time_point m_last;   // the last time handed out
};

// One connection to a network camera through FFmpeg: opens the URL, and either decodes its
// video stream on the caller's thread into the Frame layout, or only reads its packets for
// a packet feed (a main stream whose pictures come from the sub-stream). Either way its
// packets go to the feed while someone wants them. Every FFmpeg call gives up when nothing
// came for NetworkStallMs of clock's time or when stop is set.
class CNetworkStream {
public:
    enum class EResult { Picture, Ended, Failed };

    // clock outlives the stream.
    CNetworkStream(const std::atomic<bool>& stop, const IClock& clock);
    CNetworkStream(const CNetworkStream&) = delete;
    CNetworkStream& operator=(const CNetworkStream&) = delete;

    // Where the stream's packets go while the feed is wanted (null: nowhere). Before Open.
    void SetPacketFeed(CPacketFeed* pFeed) { m_pFeed = pFeed; }
    // Connects and prepares the decoder, or (decode false) reads what the stream's packets
    // need to be written into a file: their picture size and reordering. False with reason
    // set when it cannot.
    bool Open(const CNetworkSource& source, std::string& reason, bool decode = true);
    // The next picture into picture at bitCount (16 or 24), with when the camera took it.
    // Ended when the stream ended normally (a snapshot URL after its one picture), Failed
    // with reason otherwise.
    EResult ReadPicture(CNetworkPicture& picture, int bitCount, std::string& reason);
    // Without a decoder: reads the next packet and hands it to the feed; Picture when one
    // came, Ended or Failed (with reason) as ReadPicture.
    EResult ReadPacket(std::string& reason);
    // True when the URL serves one picture per request rather than a stream.
    bool IsSnapshot() const { return m_bSnapshot; }
    // What the camera sends, once open: "h264, 2560 x 1440" (its own size, before fitting).
    std::string Description() const;

private:
    static int Interrupt(void* opaque);
    void ExtendDeadline();
    bool FindVideoStream(bool decode, std::string& reason);
    // Feeds the decoder one packet; false at the end of input or on a read error.
    bool FeedDecoder(int& error);
    // Hands the packet just read to the feed, when someone wants it.
    void PublishPacket(AVPacket& packet);
    // The parameters a file of the stream's packets needs; null while they are not known
    // (a decoding stream learns the picture size from its first picture).
    std::shared_ptr<const CStreamInfo> StreamInfo();
    // Without a decoder and a picture size from the stream: decodes the packet to learn it
    // from the first picture.
    void LearnSize(const AVPacket& packet);
    // Sets a missing decoding time and duration, so they rise as a file wants them.
    void CompleteTimes(AVPacket& packet);

    const std::atomic<bool>& m_bStop;
    const IClock& m_clock;
    std::atomic<int64_t> m_nDeadlineMs{0}; // read by FFmpeg's interrupt callback
    bool m_bTimedOut = false;
    CInputPtr m_pInput;
    CPictureDecoder m_decoder;
    CPacketPtr m_pPacket;
    int m_nStream = -1;
    bool m_bDecoding = true; // pictures are made; else only packets go out
    bool m_bSnapshot = false;
    bool m_bDraining = false;
    CStreamClock m_pictureClock;
    // The packet feed's side.
    CPacketFeed* m_pFeed = nullptr;
    std::shared_ptr<const CStreamInfo> m_pInfo;
    CStreamClock m_packetClock;
    std::deque<int64_t> m_recentPts; // for decoding times of reordered pictures
    int64_t m_nLastDts = AV_NOPTS_VALUE;
    int64_t m_nLastDuration = 0;
};

// A picture must come at least this often, or the connection counts as stalled.
constexpr int NetworkStallMs = 5000;
// A picture whose time stamp maps further than this before its arrival maps from its
// arrival: the camera's clock has jumped, or drifted.
constexpr int NetworkPtsSlackMs = 1000;

// Opens the source and waits for its first picture, for a user checking a camera: true with
// what it sends in answer ("h264, 1920 x 1080"), false with the reason. Waits at most
// NetworkStallMs of clock's time for the picture. A source with a sub-stream has both
// checked: "h264, 1920 x 1080; sub-stream h264, 640 x 360".
bool ProbeNetworkSource(const CNetworkSource& source, const IClock& clock, std::string& answer);

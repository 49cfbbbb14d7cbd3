#pragma once

#include "drivers/NetworkPicture.h"
#include "drivers/NetworkSource.h"
#include "platform/FfmpegHandles.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

class IClock;

// One connection to a network camera through FFmpeg: opens the URL, decodes its video
// stream on the caller's thread and converts each picture into the Frame layout. Every
// FFmpeg call gives up when no picture came for NetworkStallMs of clock's time or when stop
// is set.
class CNetworkStream {
public:
    enum class EResult { Picture, Ended, Failed };

    // clock outlives the stream.
    CNetworkStream(const std::atomic<bool>& stop, const IClock& clock);
    CNetworkStream(const CNetworkStream&) = delete;
    CNetworkStream& operator=(const CNetworkStream&) = delete;

    // Connects and prepares the decoder; false with reason set when it cannot.
    bool Open(const CNetworkSource& source, std::string& reason);
    // The next picture into picture at bitCount (16 or 24), with when the camera took it.
    // Ended when the stream ended normally (a snapshot URL after its one picture), Failed
    // with reason otherwise.
    EResult ReadPicture(CNetworkPicture& picture, int bitCount, std::string& reason);
    // True when the URL serves one picture per request rather than a stream.
    bool IsSnapshot() const { return m_bSnapshot; }
    // What the camera sends, once open: "h264, 2560 x 1440" (its own size, before fitting).
    std::string Description() const;

private:
    static int Interrupt(void* opaque);
    void ExtendDeadline();
    bool OpenDecoder(std::string& reason);
    // Feeds the decoder one packet; false at the end of input or on a read error.
    bool FeedDecoder(int& error);
    bool Convert(const AVFrame& frame, CNetworkPicture& picture, int bitCount);
    // A picture's time stamp on the monotonic clock: the camera's spacing of pictures,
    // anchored at the earliest arrival it allows.
    std::chrono::steady_clock::time_point CaptureTime(int64_t pts);

    const std::atomic<bool>& m_bStop;
    const IClock& m_clock;
    std::atomic<int64_t> m_nDeadlineMs{0}; // read by FFmpeg's interrupt callback
    bool m_bTimedOut = false;
    CInputPtr m_pInput;
    CCodecContextPtr m_pCodec;
    CFramePtr m_pFrame;
    CPacketPtr m_pPacket;
    CScalerPtr m_pScaler;
    int m_nStream = -1;
    bool m_bSnapshot = false;
    bool m_bDraining = false;
    bool m_bPtsMapped = false;
    std::chrono::steady_clock::time_point m_ptsOrigin;    // where time stamp 0 maps to
    std::chrono::steady_clock::time_point m_lastCaptured; // the last picture's capture time
};

// A picture must come at least this often, or the connection counts as stalled.
constexpr int NetworkStallMs = 5000;
// A picture whose time stamp maps further than this before its arrival maps from its
// arrival: the camera's clock has jumped, or drifted.
constexpr int NetworkPtsSlackMs = 1000;

// Opens the source and waits for its first picture, for a user checking a camera: true with
// what it sends in answer ("h264, 1920 x 1080"), false with the reason. Waits at most
// NetworkStallMs of clock's time for the picture.
bool ProbeNetworkSource(const CNetworkSource& source, const IClock& clock, std::string& answer);

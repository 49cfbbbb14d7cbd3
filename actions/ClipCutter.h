#pragma once

#include "actions/Clip.h"
#include "actions/ClipSettings.h"
#include "actions/H264Encoder.h"
#include "actions/PacketRing.h"
#include "capture/FrameSource.h" // a camera stream's packets, as the capture side hands them

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>

class CFailureTracker;

// A clip placed under its final name, and the event it is named after.
struct CPlacedClip {
    std::string strPath;
    int32_t nEvent = 0;
};

// Cuts a camera's motion clips from one continuous encoding of every frame of its source,
// or from the packets of a camera's own stream copied as they come. The encoder (or the
// stream) runs while clips are on and feeds a ring of recent packets, so a clip starts
// clip_pre seconds before its event (at the last keyframe at or before then); it runs until
// clip_post seconds after the last motion tick and is split at clip_max (a copied stream at
// its next keyframe). Times are the camera's monotonic milliseconds. Not thread-safe: one
// thread calls everything.
class CClipCutter {
public:
    using PlacedHook = std::function<void(const CPlacedClip&)>;

    // The ring of packets before an event stays within this, whatever the frame size.
    static constexpr size_t RingBytes = 64u << 20;

    CClipCutter(CFailureTracker& failures, PlacedHook placed,
                const char* encoderName = CH264Encoder::DefaultEncoder);
    ~CClipCutter();

    void SetSettings(const std::shared_ptr<const CCameraSettings>& pSettings);
    // One grabbed frame of the source, as it delivers it, to be encoded.
    void Frame(const BITMAPINFOHEADER& info, const uint8_t* pBits, int64_t ms);
    // One packet of a camera's stream, to be copied as it is. A stream that an MP4 file
    // takes (CMp4File::Accepts) only; a new stream ends the clip in progress, and the next
    // part begins at its first keyframe once an event names it.
    void Packet(const SStreamPacket& packet);
    // One processing tick; motion ticks extend the clip in progress.
    void Tick(int64_t ms, bool bMotion);
    // A motion event of the last tick, or of an earlier one at eventMs that was held for the
    // object check: the clip starts clip_pre before it. bAllowed: the camera's retention and
    // free-space rules let it store files.
    void MotionEvent(int32_t event, bool bAllowed, int64_t eventMs = NoTime);
    // Places the clip in progress and stops the encoder.
    void Close();

    bool Recording() const { return m_clip.IsOpen(); }
    // True while packets of a camera's stream are copied rather than frames encoded.
    bool Copying() const { return m_pStream != nullptr; }

private:
    static constexpr int64_t NoTime = std::numeric_limits<int64_t>::max();
    static constexpr int64_t NoWindow = std::numeric_limits<int64_t>::min();

    using FolderId = std::pair<dev_t, ino_t>;

    void SweepFolder(const std::string& folder);
    bool EnsureEncoder(const BITMAPINFOHEADER& info);
    void Route(CTimedPacket packet);
    void StartClip(int32_t event, int64_t startMs);
    void PlaceClip();
    void FailWrite(const std::string& error);
    int64_t PtsAt(int64_t ms) const;
    int64_t MsAt(int64_t pts) const;
    std::string ClipPath(int32_t event) const;

    CFailureTracker& m_failures;
    PlacedHook m_placed;
    std::shared_ptr<const CCameraSettings> m_pSettings;
    CClipSettings m_settings;
    CH264Encoder m_encoder;
    CCodecParametersPtr m_pEncoderCodec; // what the encoder's packets are, for the file
    bool m_bEncoderFailed = false;
    std::shared_ptr<const CStreamInfo> m_pStream; // the stream being copied; null: encoding
    CPacketRing m_ring{RingBytes};
    CClip m_clip;
    int32_t m_nClipEvent = 0;
    int64_t m_nOriginMs = 0;            // the time of pts 0
    int64_t m_nLastPts = -1;            // the last frame encoded
    int64_t m_nLastTickMs = 0;          // the tick whose events come next
    int64_t m_nHeldMs = 0;              // how much later than its tick an event may come
    int64_t m_nEndMs = NoWindow;        // the end of the motion window (last motion + post)
    int64_t m_nContinuationMs = NoTime; // a split clip's next part starts here
    bool m_bForceKey = false;
    std::string m_strSweptFolder; // the store folder last searched for ended runs' clips
    FolderId m_sweptFolder{0, 0}; // ... as it was then: a disk mounted later is another
};

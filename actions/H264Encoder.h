#pragma once

#include "platform/Bitmap.h"
#include "platform/FfmpegHandles.h"

#include <cstdint>
#include <string>
#include <vector>

// What an encoder is opened for. Sizes are rounded down to even numbers (EncodedSide).
struct CEncoderFormat {
    int nWidth = 0;
    int nHeight = 0;
    int nFps = 0;         // the time base is 1 / nFps: a frame's pts counts frame periods
    int nKeyInterval = 0; // frames between keyframes; 1 makes every frame a keyframe
};

// One H.264 encoder (libx264, yuv420p) fed with frames in the capture layout: a bitmap
// header and bottom-up 24-bit BGR or 16-bit x555 pixels of any size, scaled to the
// encoder's. No B-frames and no look-ahead, so every frame comes out as its packet at once.
class CH264Encoder {
public:
    // The smallest picture side the encoder is opened for.
    static constexpr int MinEncodedSide = 2;
    // A frame side as the encoder takes it: rounded down to even, as 4:2:0 needs.
    static int EncodedSide(int side);

    // The FFmpeg encoder every clip and timelapse uses.
    static constexpr const char* DefaultEncoder = "libx264";

    // encoderName: an FFmpeg encoder of H.264 (tests name one the build lacks).
    explicit CH264Encoder(const char* encoderName = DefaultEncoder) : m_szEncoder(encoderName) {}

    // False with the reason when the FFmpeg build has no H.264 encoder or it refuses.
    bool Open(const CEncoderFormat& format, std::string& error);
    bool IsOpen() const { return m_pContext != nullptr; }
    void Reset();

    // Encodes one frame at pts (in frame periods, rising); its packets are appended to out.
    bool Encode(const BITMAPINFOHEADER& info, const uint8_t* pBits, int64_t pts, bool bForceKey,
                std::vector<CPacketPtr>& out, std::string& error);
    // Ends the stream: the packets still inside the encoder are appended to out.
    bool Flush(std::vector<CPacketPtr>& out, std::string& error);

    const AVCodecContext* Context() const { return m_pContext.get(); }
    const CEncoderFormat& Format() const { return m_format; }

private:
    bool Convert(const BITMAPINFOHEADER& info, const uint8_t* pBits, std::string& error);
    bool Drain(std::vector<CPacketPtr>& out, std::string& error);

    const char* m_szEncoder;
    CEncoderFormat m_format;
    CCodecContextPtr m_pContext;
    CFramePtr m_pFrame;
    CScalerPtr m_pScaler;
};

#pragma once

#include "drivers/NetworkPicture.h"
#include "platform/FfmpegHandles.h"

#include <cstdint>
#include <string>

// Decodes a camera's compressed pictures, one thread, into the Frame layout (bottom row
// first, 24-bit BGR or 16-bit x555), fitted to NetworkMaxWidth x NetworkMaxHeight. Only
// whole pictures come out: one with lost parts (joined mid-picture, a lost packet) would
// show as motion.
class CPictureDecoder {
public:
    enum class EResult { Picture, NeedPacket, Ended, Failed };

    CPictureDecoder();
    CPictureDecoder(const CPictureDecoder&) = delete;
    CPictureDecoder& operator=(const CPictureDecoder&) = delete;

    // False with the reason when there is no decoder for the codec or it refuses.
    bool Open(const AVCodecParameters& parameters, std::string& reason);
    bool IsOpen() const { return m_pCodec != nullptr; }
    void Reset();
    // Hands over the next packet; null: the stream ended, give out what is left. A damaged
    // packet costs its picture, not the decoder.
    void Send(const AVPacket* pPacket);
    // The next whole picture at bitCount (16 or 24), and its time stamp (the decoder's best
    // guess, AV_NOPTS_VALUE when none) in pts. Failed with FFmpeg's error code in error.
    EResult Receive(CNetworkPicture& picture, int bitCount, int64_t& pts, int& error);
    // The decoder, once open: the size it found, its reordering.
    const AVCodecContext* Context() const { return m_pCodec.get(); }

private:
    bool Convert(const AVFrame& frame, CNetworkPicture& picture, int bitCount);

    CCodecContextPtr m_pCodec;
    CFramePtr m_pFrame;
    CScalerPtr m_pScaler;
};

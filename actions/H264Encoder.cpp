#include "actions/H264Encoder.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>

namespace {

// Fast enough for 1080p at 30 frames on one core; a surveillance scene is mostly still.
constexpr const char* EncoderPreset = "veryfast";
constexpr const char* EncoderTune = "zerolatency";
constexpr const char* EncoderCrf = "26";
constexpr int EncoderThreads = 2;
constexpr int BitsPerByte = 8;

AVPixelFormat SourcePixelFormat(int bitCount) {
    return bitCount == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB555LE;
}

} // namespace

int CH264Encoder::EncodedSide(int side) {
    return std::max(MinEncodedSide, side & ~1);
}

bool CH264Encoder::Open(const CEncoderFormat& format, std::string& error) {
    SilenceFfmpegLog();
    Reset();
    const AVCodec* pCodec = avcodec_find_encoder_by_name(m_szEncoder);
    if (!pCodec) {
        error = std::string("no H.264 encoder (") + m_szEncoder + ") in this FFmpeg build";
        return false;
    }
    CCodecContextPtr pContext(avcodec_alloc_context3(pCodec));
    CFramePtr pFrame(av_frame_alloc());
    if (!pContext || !pFrame) {
        error = "out of memory";
        return false;
    }
    m_format = format;
    m_format.nWidth = EncodedSide(format.nWidth);
    m_format.nHeight = EncodedSide(format.nHeight);
    pContext->width = m_format.nWidth;
    pContext->height = m_format.nHeight;
    pContext->pix_fmt = AV_PIX_FMT_YUV420P;
    pContext->time_base = AVRational{1, m_format.nFps};
    pContext->framerate = AVRational{m_format.nFps, 1};
    pContext->gop_size = std::max(1, m_format.nKeyInterval);
    pContext->max_b_frames = 0;
    pContext->thread_count = EncoderThreads;
    // MP4 keeps the parameter sets once, in its header.
    pContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(pContext->priv_data, "preset", EncoderPreset, 0);
    av_opt_set(pContext->priv_data, "tune", EncoderTune, 0);
    av_opt_set(pContext->priv_data, "crf", EncoderCrf, 0);
    const int opened = avcodec_open2(pContext.get(), pCodec, nullptr);
    if (opened < 0) {
        error = "cannot open H.264 encoder: " + FfmpegErrorText(opened);
        return false;
    }
    pFrame->format = AV_PIX_FMT_YUV420P;
    pFrame->width = m_format.nWidth;
    pFrame->height = m_format.nHeight;
    const int buffer = av_frame_get_buffer(pFrame.get(), 0);
    if (buffer < 0) {
        error = "out of memory: " + FfmpegErrorText(buffer);
        return false;
    }
    m_pContext = std::move(pContext);
    m_pFrame = std::move(pFrame);
    return true;
}

void CH264Encoder::Reset() {
    m_pScaler.reset();
    m_pFrame.reset();
    m_pContext.reset();
}

bool CH264Encoder::Convert(const BITMAPINFOHEADER& info, const uint8_t* pBits, std::string& error) {
    const int width = info.biWidth;
    const int height = info.biHeight;
    const int bytesPerPixel = info.biBitCount / BitsPerByte;
    if ((info.biBitCount != 16 && info.biBitCount != 24) || width <= 0 || height <= 0 ||
        static_cast<uint64_t>(width) * height * bytesPerPixel > info.biSizeImage || !pBits) {
        error = "not a 16- or 24-bit frame";
        return false;
    }
    m_pScaler.reset(sws_getCachedContext(
        m_pScaler.release(), width, height, SourcePixelFormat(info.biBitCount), m_format.nWidth,
        m_format.nHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_pScaler || av_frame_make_writable(m_pFrame.get()) < 0) {
        error = "cannot convert the frame";
        return false;
    }
    // Bottom row first: start at the last stored row and walk backwards.
    const int stride = width * bytesPerPixel;
    const uint8_t* top = pBits + static_cast<size_t>(height - 1) * stride;
    const int negativeStride = -stride;
    sws_scale(m_pScaler.get(), &top, &negativeStride, 0, height, m_pFrame->data,
              m_pFrame->linesize);
    return true;
}

bool CH264Encoder::Encode(const BITMAPINFOHEADER& info, const uint8_t* pBits, int64_t pts,
                          bool bForceKey, std::vector<CPacketPtr>& out, std::string& error) {
    if (!m_pContext || !Convert(info, pBits, error)) {
        return false;
    }
    m_pFrame->pts = pts;
    m_pFrame->pict_type = bForceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int sent = avcodec_send_frame(m_pContext.get(), m_pFrame.get());
    if (sent < 0) {
        error = "encoder refused a frame: " + FfmpegErrorText(sent);
        return false;
    }
    return Drain(out, error);
}

bool CH264Encoder::Flush(std::vector<CPacketPtr>& out, std::string& error) {
    if (!m_pContext) {
        return true;
    }
    avcodec_send_frame(m_pContext.get(), nullptr);
    return Drain(out, error);
}

bool CH264Encoder::Drain(std::vector<CPacketPtr>& out, std::string& error) {
    for (;;) {
        CPacketPtr pPacket(av_packet_alloc());
        if (!pPacket) {
            error = "out of memory";
            return false;
        }
        const int received = avcodec_receive_packet(m_pContext.get(), pPacket.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return true;
        }
        if (received < 0) {
            error = "encoder failed: " + FfmpegErrorText(received);
            return false;
        }
        out.push_back(std::move(pPacket));
    }
}

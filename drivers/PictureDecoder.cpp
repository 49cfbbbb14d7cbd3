#include "drivers/PictureDecoder.h"

#include "platform/FrameFormat.h"

namespace {

constexpr int DecoderThreads = 1; // one core per camera at most; the caller has its own thread

AVPixelFormat FrameLayoutFormat(int bitCount) {
    // RGB555LE is x555 with blue in bits 0-4, as the Frame layout wants.
    return bitCount == 16 ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_BGR24;
}

} // namespace

CPictureDecoder::CPictureDecoder() : m_pFrame(av_frame_alloc()) {}

bool CPictureDecoder::Open(const AVCodecParameters& parameters, std::string& reason) {
    Reset();
    const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
    if (decoder == nullptr) {
        reason = std::string("no decoder for ") + avcodec_get_name(parameters.codec_id);
        return false;
    }
    CCodecContextPtr pCodec(avcodec_alloc_context3(decoder));
    if (!pCodec || !m_pFrame) {
        reason = "out of memory";
        return false;
    }
    int error = avcodec_parameters_to_context(pCodec.get(), &parameters);
    pCodec->thread_count = DecoderThreads;
    if (error >= 0) {
        error = avcodec_open2(pCodec.get(), decoder, nullptr);
    }
    if (error < 0) {
        reason = FfmpegErrorText(error);
        return false;
    }
    m_pCodec = std::move(pCodec);
    return true;
}

void CPictureDecoder::Reset() {
    m_pCodec.reset();
    m_pScaler.reset();
}

void CPictureDecoder::Send(const AVPacket* pPacket) {
    if (m_pCodec) {
        avcodec_send_packet(m_pCodec.get(), pPacket);
    }
}

CPictureDecoder::EResult CPictureDecoder::Receive(CNetworkPicture& picture, int bitCount,
                                                  int64_t& pts, int& error) {
    while (m_pCodec) {
        const int received = avcodec_receive_frame(m_pCodec.get(), m_pFrame.get());
        if (received == AVERROR_EOF) {
            return EResult::Ended;
        }
        if (received == AVERROR(EAGAIN)) {
            return EResult::NeedPacket;
        }
        if (received != 0) {
            error = received;
            return EResult::Failed;
        }
        const bool whole =
            m_pFrame->decode_error_flags == 0 && (m_pFrame->flags & AV_FRAME_FLAG_CORRUPT) == 0;
        const bool converted = whole && Convert(*m_pFrame, picture, bitCount);
        pts = m_pFrame->best_effort_timestamp;
        av_frame_unref(m_pFrame.get());
        if (converted) {
            return EResult::Picture;
        }
    }
    return EResult::Ended;
}

bool CPictureDecoder::Convert(const AVFrame& frame, CNetworkPicture& picture, int bitCount) {
    if (frame.width <= 0 || frame.height <= 0) {
        return false;
    }
    int width = 0;
    int height = 0;
    FitNetworkPicture(frame.width, frame.height, width, height);
    m_pScaler.reset(sws_getCachedContext(
        m_pScaler.release(), frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
        width, height, FrameLayoutFormat(bitCount), SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_pScaler) {
        return false;
    }
    picture.header = MakeFrameHeader(width, height, bitCount);
    picture.pixels.Resize(FramePixelBytes(picture.header));
    // Written straight into the bottom-up layout: start at the last row, step backwards.
    const int stride = width * bitCount / 8;
    uint8_t* rows[4] = {picture.pixels.Data() + static_cast<size_t>(height - 1) * stride};
    const int strides[4] = {-stride};
    return sws_scale(m_pScaler.get(), frame.data, frame.linesize, 0, frame.height, rows, strides) ==
           height;
}

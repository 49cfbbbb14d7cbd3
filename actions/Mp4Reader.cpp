#include "actions/Mp4Reader.h"

bool CMp4Reader::Open(const std::string& path, std::string& error) {
    AVFormatContext* pFormat = nullptr;
    int result = avformat_open_input(&pFormat, path.c_str(), nullptr, nullptr);
    m_pFormat.reset(pFormat); // null when the open failed: FFmpeg freed it
    if (result >= 0) {
        result = avformat_find_stream_info(pFormat, nullptr);
    }
    if (result < 0) {
        error = FfmpegErrorText(result);
        return false;
    }
    m_nStream = av_find_best_stream(pFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_nStream < 0 || m_pFormat->streams[m_nStream]->codecpar->codec_id != AV_CODEC_ID_H264) {
        error = "no H.264 stream";
        return false;
    }
    const AVBitStreamFilter* pFilter = av_bsf_get_by_name("h264_mp4toannexb");
    AVBSFContext* pBsf = nullptr;
    result = pFilter ? av_bsf_alloc(pFilter, &pBsf) : AVERROR_FILTER_NOT_FOUND;
    m_pToAnnexB.reset(pBsf);
    if (result >= 0) {
        result = avcodec_parameters_copy(pBsf->par_in, m_pFormat->streams[m_nStream]->codecpar);
    }
    if (result >= 0) {
        result = av_bsf_init(pBsf);
    }
    if (result < 0) {
        error = FfmpegErrorText(result);
        return false;
    }
    return true;
}

int CMp4Reader::Width() const {
    return m_pFormat->streams[m_nStream]->codecpar->width;
}

int CMp4Reader::Height() const {
    return m_pFormat->streams[m_nStream]->codecpar->height;
}

bool CMp4Reader::Next(AVPacket& packet) {
    for (;;) {
        const int filtered = av_bsf_receive_packet(m_pToAnnexB.get(), &packet);
        if (filtered >= 0) {
            return true;
        }
        if (filtered != AVERROR(EAGAIN)) {
            return false;
        }
        if (av_read_frame(m_pFormat.get(), &packet) < 0) {
            av_bsf_send_packet(m_pToAnnexB.get(), nullptr); // end: drain the filter
        } else if (packet.stream_index != m_nStream ||
                   av_bsf_send_packet(m_pToAnnexB.get(), &packet) < 0) {
            av_packet_unref(&packet);
        }
    }
}

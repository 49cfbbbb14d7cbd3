#include "actions/Mp4File.h"

#include <cstdio>

CMp4File::~CMp4File() {
    Close();
}

bool CMp4File::Open(const std::string& path, const AVCodecContext& encoder, const char* movflags,
                    std::string& error) {
    Close();
    m_strPath = path;
    m_encoderTimeBase = encoder.time_base;
    int result = avformat_alloc_output_context2(&m_pFormat, nullptr, "mp4", path.c_str());
    AVStream* pStream = m_pFormat ? avformat_new_stream(m_pFormat, nullptr) : nullptr;
    if (result < 0 || !pStream) {
        error = "cannot make an MP4 writer";
        Close();
        return false;
    }
    result = avcodec_parameters_from_context(pStream->codecpar, &encoder);
    pStream->time_base = encoder.time_base;
    pStream->avg_frame_rate = encoder.framerate;
    if (result >= 0) {
        result = avio_open(&m_pFormat->pb, path.c_str(), AVIO_FLAG_WRITE);
    }
    if (result >= 0) {
        AVDictionary* pOptions = nullptr;
        av_dict_set(&pOptions, "movflags", movflags, 0);
        result = avformat_write_header(m_pFormat, &pOptions);
        av_dict_free(&pOptions);
    }
    if (result < 0) {
        error = FfmpegErrorText(result);
        Abandon();
        return false;
    }
    return true;
}

bool CMp4File::Write(const AVPacket& packet, int64_t ptsOrigin, std::string& error) {
    CPacketPtr pCopy(av_packet_clone(&packet));
    if (!pCopy) {
        error = "out of memory";
        return false;
    }
    pCopy->pts -= ptsOrigin;
    pCopy->dts -= ptsOrigin;
    pCopy->stream_index = 0;
    if (pCopy->duration <= 0) {
        pCopy->duration = OneFrame; // the last frame of a file needs a duration of its own
    }
    av_packet_rescale_ts(pCopy.get(), m_encoderTimeBase, m_pFormat->streams[0]->time_base);
    const int result = av_write_frame(m_pFormat, pCopy.get());
    if (result < 0) {
        error = FfmpegErrorText(result);
        return false;
    }
    return true;
}

bool CMp4File::Flush(std::string& error) {
    const int result = av_write_frame(m_pFormat, nullptr);
    if (result < 0) {
        error = FfmpegErrorText(result);
        return false;
    }
    avio_flush(m_pFormat->pb);
    if (m_pFormat->pb->error < 0) {
        error = FfmpegErrorText(m_pFormat->pb->error);
        return false;
    }
    return true;
}

bool CMp4File::Finish(std::string& error) {
    if (!m_pFormat) {
        error = "not open";
        return false;
    }
    int result = av_write_trailer(m_pFormat);
    if (result >= 0 && m_pFormat->pb->error < 0) {
        result = m_pFormat->pb->error;
    }
    const int closed = avio_closep(&m_pFormat->pb);
    if (result >= 0) {
        result = closed;
    }
    avformat_free_context(m_pFormat);
    m_pFormat = nullptr;
    if (result < 0) {
        error = FfmpegErrorText(result);
        return false;
    }
    return true;
}

void CMp4File::Abandon() {
    if (m_pFormat) {
        Close();
        std::remove(m_strPath.c_str());
    }
}

void CMp4File::Close() {
    if (!m_pFormat) {
        return;
    }
    if (m_pFormat->pb) {
        avio_closep(&m_pFormat->pb);
    }
    avformat_free_context(m_pFormat);
    m_pFormat = nullptr;
}

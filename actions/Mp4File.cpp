#include "actions/Mp4File.h"

#include <cstdio>
#include <string>

namespace {

constexpr int64_t MicrosecondsPerSecond = 1000000;
// A finished file: the index moved to the front when the trailer is written.
constexpr const char* FinishedMovFlags = "+faststart";
// A fragmented file: a fragment at every keyframe and at least every FragmentSeconds, the
// index written with the first fragment (so a clip may start before its first keyframe's
// presentation), and each packet handed to the file system as soon as it is written.
constexpr const char* FragmentedMovFlags = "+frag_keyframe+empty_moov+default_base_moof+delay_moov";

} // namespace

CMp4File::~CMp4File() {
    Close();
}

bool CMp4File::Open(const std::string& path, const AVCodecContext& encoder, EMp4Layout layout,
                    std::string& error) {
    CCodecParametersPtr pCodec(avcodec_parameters_alloc());
    if (!pCodec || avcodec_parameters_from_context(pCodec.get(), &encoder) < 0) {
        error = "cannot make an MP4 writer";
        return false;
    }
    return Open(path, CMp4Stream{pCodec.get(), encoder.time_base, encoder.framerate}, layout,
                error);
}

bool CMp4File::Open(const std::string& path, const CMp4Stream& stream, EMp4Layout layout,
                    std::string& error) {
    Close();
    m_strPath = path;
    m_timeBase = stream.timeBase;
    int result = avformat_alloc_output_context2(&m_pFormat, nullptr, "mp4", path.c_str());
    AVStream* pStream = m_pFormat ? avformat_new_stream(m_pFormat, nullptr) : nullptr;
    if (result < 0 || !pStream || !stream.pCodec) {
        error = "cannot make an MP4 writer";
        Close();
        return false;
    }
    result = avcodec_parameters_copy(pStream->codecpar, stream.pCodec);
    pStream->codecpar->codec_tag = 0; // the MP4 writer chooses its own
    pStream->time_base = stream.timeBase;
    pStream->avg_frame_rate = stream.frameRate;
    if (result >= 0) {
        result = avio_open(&m_pFormat->pb, path.c_str(), AVIO_FLAG_WRITE);
    }
    if (result >= 0) {
        AVDictionary* pOptions = nullptr;
        if (layout == EMp4Layout::Fragmented) {
            av_dict_set(&pOptions, "movflags", FragmentedMovFlags, 0);
            av_dict_set_int(&pOptions, "frag_duration", FragmentSeconds * MicrosecondsPerSecond, 0);
            av_dict_set(&pOptions, "flush_packets", "1", 0);
        } else {
            av_dict_set(&pOptions, "movflags", FinishedMovFlags, 0);
        }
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
    pCopy->pos = -1;
    if (pCopy->duration <= 0) {
        pCopy->duration = OneFrame; // the last frame of a file needs a duration of its own
    }
    av_packet_rescale_ts(pCopy.get(), m_timeBase, m_pFormat->streams[0]->time_base);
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

bool CMp4File::Accepts(const CMp4Stream& stream, std::string& error) {
    AVFormatContext* pFormat = nullptr;
    int result = avformat_alloc_output_context2(&pFormat, nullptr, "mp4", nullptr);
    AVStream* pStream = pFormat ? avformat_new_stream(pFormat, nullptr) : nullptr;
    if (result < 0 || !pStream || !stream.pCodec) {
        avformat_free_context(pFormat);
        error = "cannot make an MP4 writer";
        return false;
    }
    result = avcodec_parameters_copy(pStream->codecpar, stream.pCodec);
    pStream->codecpar->codec_tag = 0;
    pStream->time_base = stream.timeBase;
    // The writer's header in memory: what it refuses there it refuses in a file.
    if (result >= 0) {
        result = avio_open_dyn_buf(&pFormat->pb);
    }
    if (result >= 0) {
        result = avformat_write_header(pFormat, nullptr);
    }
    if (pFormat->pb != nullptr) {
        uint8_t* pBuffer = nullptr;
        avio_close_dyn_buf(pFormat->pb, &pBuffer);
        av_free(pBuffer);
        pFormat->pb = nullptr;
    }
    avformat_free_context(pFormat);
    if (result < 0) {
        error = FfmpegErrorText(result);
        return false;
    }
    return true;
}

bool CMp4File::CopyFinished(const std::string& from, const std::string& to, std::string& error) {
    AVFormatContext* pInput = nullptr;
    const int opened = avformat_open_input(&pInput, from.c_str(), nullptr, nullptr);
    const CInputPtr pFormat(pInput); // null when the open failed: FFmpeg freed it
    if (opened < 0) {
        error = FfmpegErrorText(opened);
        return false;
    }
    const int index = av_find_best_stream(pInput, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        error = "no video stream";
        return false;
    }
    const AVStream* pStream = pInput->streams[index];
    CMp4File file;
    if (!file.Open(to, CMp4Stream{pStream->codecpar, pStream->time_base, pStream->avg_frame_rate},
                   EMp4Layout::Finished, error)) {
        return false;
    }
    CPacketPtr pPacket(av_packet_alloc());
    size_t frames = 0;
    while (pPacket && av_read_frame(pInput, pPacket.get()) >= 0) {
        // A packet cut short by the end of the file is the start of a fragment never ended.
        const bool whole = (pPacket->flags & AV_PKT_FLAG_CORRUPT) == 0;
        const bool ours = pPacket->stream_index == index;
        const bool written = !ours || !whole || file.Write(*pPacket, 0, error);
        frames += ours && whole ? 1 : 0;
        av_packet_unref(pPacket.get());
        if (!written) {
            file.Abandon();
            return false;
        }
    }
    if (frames == 0) {
        error = "no whole frame";
        file.Abandon();
        return false;
    }
    if (!file.Finish(error)) {
        std::remove(to.c_str());
        return false;
    }
    return true;
}

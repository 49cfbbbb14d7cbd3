#include "drivers/NetworkStream.h"

#include "platform/Clock.h"
#include "platform/ConnectionCheck.h"
#include "platform/FrameFormat.h"

#include <algorithm>
#include <string_view>

namespace {

const std::string StalledReason = "no picture for " + std::to_string(NetworkStallMs / 1000) + " s";
// Demuxers of one picture per request: jpeg_pipe, png_pipe, ... by content type; image2
// when the URL ends in a picture's extension.
constexpr std::string_view SingleImageFormatEnd = "_pipe";
constexpr std::string_view SingleImageFormat = "image2";

CDictionaryPtr OpenOptions(const CNetworkSource& source) {
    AVDictionary* options = nullptr;
    if (IsRtspUrl(source.strUrl)) {
        av_dict_set(&options, "rtsp_transport",
                    source.eTransport == ENetworkTransport::Udp ? "udp" : "tcp", 0);
    }
    if (IsHttpsUrl(source.strUrl)) {
        // FFmpeg leaves the server's certificate unchecked unless asked.
        av_dict_set(&options, "tls_verify", "1", 0);
        av_dict_set(&options, "ca_file",
                    source.strCaFile.empty() ? SystemCaBundle : source.strCaFile.c_str(), 0);
    }
    return CDictionaryPtr(options);
}

// FFmpeg says "Input/output error" for a certificate it refuses and for some connections
// that fail: the camera is reached once more here to say which, with what to do about a
// certificate.
std::string OpenFailure(const CNetworkSource& source, int error) {
    std::string host;
    int port = 0;
    if (error != AVERROR(EIO) || !UrlHostPort(source.strUrl, host, port)) {
        return FfmpegErrorText(error);
    }
    const bool tls = IsHttpsUrl(source.strUrl);
    const std::string why =
        WhyConnectionFails({host, port, tls, tls ? source.strCaFile : "", NetworkStallMs});
    if (why.empty()) {
        return FfmpegErrorText(error);
    }
    if (why.rfind("certificate not trusted", 0) != 0) {
        return why;
    }
    const std::string key = "cafile" + std::to_string(source.nNumber);
    if (!source.strCaFile.empty()) {
        return why + ": the file " + key + " names does not hold it";
    }
    return source.nNumber > 0 ? why + ": save it and name it in " + key
                              : why + ": list the camera in Preferences with its certificate file";
}

// How long a stream read for its packets alone is looked at for their picture size and
// reordering before its first packet goes out.
constexpr int64_t PacketAnalyzeUs = 500000;
// The depth of a picture decoded only for its size.
constexpr int SizeBitCount = 24;

} // namespace

std::chrono::steady_clock::time_point CStreamClock::Map(int64_t ts, AVRational base) {
    const auto now = m_clock.MonotonicTime();
    std::chrono::steady_clock::time_point mapped = now;
    if (ts != AV_NOPTS_VALUE) {
        const std::chrono::microseconds offset(av_rescale_q(ts, base, AVRational{1, 1000000}));
        mapped = m_origin + offset;
        // The first picture, one the mapping would put after its own arrival (it came sooner
        // after its capture than the first one), and one far before it (the camera's clock
        // jumped or drifted) map from their arrival again.
        if (!m_bMapped || mapped > now ||
            now - mapped > std::chrono::milliseconds(NetworkPtsSlackMs)) {
            m_origin = now - offset;
            m_bMapped = true;
            mapped = now;
        }
    }
    // Never before the picture before it.
    mapped = std::max(mapped, m_last);
    m_last = mapped;
    return mapped;
}

CNetworkStream::CNetworkStream(const std::atomic<bool>& stop, const IClock& clock)
    : m_bStop(stop), m_clock(clock), m_pPacket(av_packet_alloc()), m_pictureClock(clock),
      m_packetClock(clock) {}

int CNetworkStream::Interrupt(void* opaque) {
    auto* self = static_cast<CNetworkStream*>(opaque);
    if (self->m_bStop.load()) {
        return 1;
    }
    if (self->m_clock.MonotonicMs() > self->m_nDeadlineMs) {
        self->m_bTimedOut = true;
        return 1;
    }
    return 0;
}

void CNetworkStream::ExtendDeadline() {
    m_nDeadlineMs = m_clock.MonotonicMs() + NetworkStallMs;
}

bool CNetworkStream::Open(const CNetworkSource& source, std::string& reason, bool decode) {
    SilenceFfmpegLog();
    if (!m_pPacket) {
        reason = "out of memory";
        return false;
    }
    AVFormatContext* input = avformat_alloc_context();
    if (input == nullptr) {
        reason = "out of memory";
        return false;
    }
    input->interrupt_callback = AVIOInterruptCB{&CNetworkStream::Interrupt, this};
    ExtendDeadline();
    CDictionaryPtr options = OpenOptions(source);
    AVDictionary* rawOptions = options.release();
    // avformat_open_input frees input itself when it fails.
    const int opened = avformat_open_input(&input, source.OpenUrl().c_str(), nullptr, &rawOptions);
    options.reset(rawOptions);
    if (opened < 0) {
        reason = m_bTimedOut ? StalledReason : OpenFailure(source, opened);
        return false;
    }
    m_pInput.reset(input);
    const std::string_view format = m_pInput->iformat->name;
    m_bSnapshot = format == SingleImageFormat || format.ends_with(SingleImageFormatEnd);
    m_bDecoding = decode;
    return FindVideoStream(decode, reason) &&
           (!decode || m_decoder.Open(*m_pInput->streams[m_nStream]->codecpar, reason));
}

bool CNetworkStream::FindVideoStream(bool decode, std::string& reason) {
    if (!decode) {
        // Only packets go out: what a file of them needs is read from the stream itself, as
        // a decoder would learn it from its first pictures.
        m_pInput->max_analyze_duration = PacketAnalyzeUs;
        if (avformat_find_stream_info(m_pInput.get(), nullptr) < 0 && m_bTimedOut) {
            reason = StalledReason;
            return false;
        }
    }
    m_nStream = av_find_best_stream(m_pInput.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_nStream < 0 && decode && avformat_find_stream_info(m_pInput.get(), nullptr) >= 0) {
        m_nStream = av_find_best_stream(m_pInput.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    if (m_nStream < 0) {
        reason = m_bTimedOut ? StalledReason : "no video stream";
        return false;
    }
    return true;
}

CNetworkStream::EResult CNetworkStream::ReadPicture(CNetworkPicture& picture, int bitCount,
                                                    std::string& reason) {
    for (;;) {
        int64_t pts = AV_NOPTS_VALUE;
        int error = 0;
        switch (m_decoder.Receive(picture, bitCount, pts, error)) {
        case CPictureDecoder::EResult::Picture:
            picture.captured = m_pictureClock.Map(pts, m_pInput->streams[m_nStream]->time_base);
            ExtendDeadline();
            return EResult::Picture;
        case CPictureDecoder::EResult::Ended:
            return EResult::Ended;
        case CPictureDecoder::EResult::NeedPacket:
            if (FeedDecoder(error)) {
                continue;
            }
            break;
        case CPictureDecoder::EResult::Failed:
            break;
        }
        reason = m_bTimedOut ? StalledReason : FfmpegErrorText(error);
        return EResult::Failed;
    }
}

bool CNetworkStream::FeedDecoder(int& error) {
    if (m_bDraining) {
        error = AVERROR_EOF;
        return false;
    }
    const int read = av_read_frame(m_pInput.get(), m_pPacket.get());
    if (read == AVERROR_EOF) {
        // Let the decoder give out what it still holds, then its end.
        m_bDraining = true;
        m_decoder.Send(nullptr);
        return true;
    }
    if (read < 0) {
        error = read;
        return false;
    }
    if (m_pPacket->stream_index == m_nStream) {
        m_decoder.Send(m_pPacket.get());
        PublishPacket(*m_pPacket);
    }
    av_packet_unref(m_pPacket.get());
    return true;
}

CNetworkStream::EResult CNetworkStream::ReadPacket(std::string& reason) {
    for (;;) {
        const int read = av_read_frame(m_pInput.get(), m_pPacket.get());
        if (read == AVERROR_EOF) {
            return EResult::Ended;
        }
        if (read < 0) {
            reason = m_bTimedOut ? StalledReason : FfmpegErrorText(read);
            return EResult::Failed;
        }
        const bool ours = m_pPacket->stream_index == m_nStream;
        if (ours) {
            PublishPacket(*m_pPacket);
        }
        av_packet_unref(m_pPacket.get());
        if (ours) {
            ExtendDeadline();
            return EResult::Picture;
        }
    }
}

void CNetworkStream::PublishPacket(AVPacket& packet) {
    if (m_pFeed == nullptr || !m_pFeed->Wanted()) {
        return;
    }
    if (!m_pInfo && !m_bDecoding && m_pInput->streams[m_nStream]->codecpar->width <= 0) {
        LearnSize(packet);
    }
    // A packet without a time cannot be placed in a file: an RTSP stream's first one, say,
    // before its clock is known.
    const std::shared_ptr<const CStreamInfo> pInfo = StreamInfo();
    if (!pInfo || packet.pts == AV_NOPTS_VALUE) {
        return;
    }
    if (!m_bDecoding) {
        m_decoder.Reset(); // it only learnt the size
    }
    CompleteTimes(packet);
    const auto captured = m_packetClock.Map(packet.dts, pInfo->timeBase);
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(captured.time_since_epoch()).count();
    m_pFeed->Publish({packet, pInfo, ms});
}

void CNetworkStream::LearnSize(const AVPacket& packet) {
    std::string ignored;
    if (!m_decoder.IsOpen() && !m_decoder.Open(*m_pInput->streams[m_nStream]->codecpar, ignored)) {
        return;
    }
    m_decoder.Send(&packet);
    CNetworkPicture picture;
    int64_t pts = 0;
    int error = 0;
    m_decoder.Receive(picture, SizeBitCount, pts, error);
}

std::shared_ptr<const CStreamInfo> CNetworkStream::StreamInfo() {
    if (m_pInfo) {
        return m_pInfo;
    }
    const AVStream* pStream = m_pInput->streams[m_nStream];
    const AVCodecContext* pDecoder = m_decoder.Context();
    auto pInfo = std::make_shared<CStreamInfo>();
    pInfo->pCodec.reset(avcodec_parameters_alloc());
    if (!pInfo->pCodec || avcodec_parameters_copy(pInfo->pCodec.get(), pStream->codecpar) < 0) {
        return nullptr;
    }
    AVCodecParameters& codec = *pInfo->pCodec;
    if (codec.width <= 0 && pDecoder != nullptr && pDecoder->width > 0) {
        // A decoding stream knows the size once its first picture came.
        codec.width = pDecoder->width;
        codec.height = pDecoder->height;
        codec.video_delay = pDecoder->has_b_frames;
    }
    if (codec.width <= 0 || codec.height <= 0) {
        return nullptr;
    }
    pInfo->timeBase = pStream->time_base;
    if (pStream->avg_frame_rate.num > 0) {
        pInfo->frameRate = pStream->avg_frame_rate;
    } else if (pStream->r_frame_rate.num > 0) {
        pInfo->frameRate = pStream->r_frame_rate;
    } else if (pDecoder != nullptr) {
        pInfo->frameRate = pDecoder->framerate;
    }
    m_pInfo = std::move(pInfo);
    return m_pInfo;
}

void CNetworkStream::CompleteTimes(AVPacket& packet) {
    if (packet.dts == AV_NOPTS_VALUE) {
        // Without reordering a picture is decoded when it is shown; with it, at the
        // earliest time stamp of the last few, as many as the stream reorders.
        const auto delay = static_cast<size_t>(std::max(0, m_pInfo->pCodec->video_delay));
        m_recentPts.push_back(packet.pts);
        while (m_recentPts.size() > delay + 1) {
            m_recentPts.pop_front();
        }
        packet.dts = *std::min_element(m_recentPts.begin(), m_recentPts.end());
    }
    if (m_nLastDts != AV_NOPTS_VALUE && packet.dts <= m_nLastDts) {
        packet.dts = m_nLastDts + 1;
    }
    packet.pts = std::max(packet.pts, packet.dts);
    if (packet.duration <= 0 && m_nLastDts != AV_NOPTS_VALUE) {
        // The spacing of the pictures so far: a file's last picture needs a duration.
        packet.duration = m_nLastDuration > 0 ? m_nLastDuration : packet.dts - m_nLastDts;
    }
    if (packet.duration > 0) {
        m_nLastDuration = packet.duration;
    }
    m_nLastDts = packet.dts;
}

std::string CNetworkStream::Description() const {
    const AVCodecContext* pDecoder = m_decoder.Context();
    if (pDecoder != nullptr) {
        return std::string(avcodec_get_name(pDecoder->codec_id)) + ", " +
               std::to_string(pDecoder->width) + " x " + std::to_string(pDecoder->height);
    }
    if (!m_pInput || m_nStream < 0) {
        return {};
    }
    const AVCodecParameters& codec = *m_pInput->streams[m_nStream]->codecpar;
    return std::string(avcodec_get_name(codec.codec_id)) + ", " + std::to_string(codec.width) +
           " x " + std::to_string(codec.height);
}

namespace {

bool ProbeOneStream(const CNetworkSource& source, const IClock& clock, std::string& answer) {
    const std::atomic<bool> stop{false};
    CNetworkStream stream(stop, clock);
    if (!stream.Open(source, answer)) {
        return false;
    }
    CNetworkPicture picture;
    constexpr int ProbeBitCount = 24;
    if (stream.ReadPicture(picture, ProbeBitCount, answer) != CNetworkStream::EResult::Picture) {
        if (answer.empty()) {
            answer = "the camera sent no picture";
        }
        return false;
    }
    answer = stream.Description() + (stream.IsSnapshot() ? ", one picture per request" : "");
    return true;
}

} // namespace

bool ProbeNetworkSource(const CNetworkSource& source, const IClock& clock, std::string& answer) {
    if (!ProbeOneStream(source, clock, answer)) {
        return false;
    }
    if (source.strSubUrl.empty()) {
        return true;
    }
    std::string sub;
    const bool works = source.HasSubStream() && ProbeOneStream(source.SubStream(), clock, sub);
    if (!source.HasSubStream()) {
        sub = "not an rtsp://, http:// or https:// URL";
    }
    answer += (works ? "; sub-stream " : "; sub-stream: ") + sub;
    return works;
}

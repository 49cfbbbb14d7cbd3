#include "drivers/NetworkStream.h"

#include "platform/Clock.h"
#include "platform/ConnectionCheck.h"
#include "platform/FrameFormat.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr int DecoderThreads = 1; // one core per camera at most; the device has its own thread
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

AVPixelFormat FrameLayoutFormat(int bitCount) {
    // RGB555LE is x555 with blue in bits 0-4, as the Frame layout wants.
    return bitCount == 16 ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_BGR24;
}

} // namespace

CNetworkStream::CNetworkStream(const std::atomic<bool>& stop, const IClock& clock)
    : m_bStop(stop), m_clock(clock), m_pFrame(av_frame_alloc()), m_pPacket(av_packet_alloc()) {}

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

bool CNetworkStream::Open(const CNetworkSource& source, std::string& reason) {
    SilenceFfmpegLog();
    if (!m_pFrame || !m_pPacket) {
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
    return OpenDecoder(reason);
}

bool CNetworkStream::OpenDecoder(std::string& reason) {
    m_nStream = av_find_best_stream(m_pInput.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_nStream < 0 && avformat_find_stream_info(m_pInput.get(), nullptr) >= 0) {
        m_nStream = av_find_best_stream(m_pInput.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    if (m_nStream < 0) {
        reason = m_bTimedOut ? StalledReason : "no video stream";
        return false;
    }
    const AVCodecParameters* parameters = m_pInput->streams[m_nStream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
        reason = std::string("no decoder for ") + avcodec_get_name(parameters->codec_id);
        return false;
    }
    m_pCodec.reset(avcodec_alloc_context3(decoder));
    if (!m_pCodec) {
        reason = "out of memory";
        return false;
    }
    int error = avcodec_parameters_to_context(m_pCodec.get(), parameters);
    m_pCodec->thread_count = DecoderThreads;
    if (error >= 0) {
        error = avcodec_open2(m_pCodec.get(), decoder, nullptr);
    }
    if (error < 0) {
        reason = FfmpegErrorText(error);
        return false;
    }
    return true;
}

std::chrono::steady_clock::time_point CNetworkStream::CaptureTime(int64_t pts) {
    const auto now = m_clock.MonotonicTime();
    std::chrono::steady_clock::time_point captured = now;
    if (pts != AV_NOPTS_VALUE) {
        const AVRational base = m_pInput->streams[m_nStream]->time_base;
        const std::chrono::microseconds offset(av_rescale_q(pts, base, AVRational{1, 1000000}));
        captured = m_ptsOrigin + offset;
        // The first picture, one the mapping would put after its own arrival (it came sooner
        // after its capture than the first one), and one far before it (the camera's clock
        // jumped or drifted) map from their arrival again.
        if (!m_bPtsMapped || captured > now ||
            now - captured > std::chrono::milliseconds(NetworkPtsSlackMs)) {
            m_ptsOrigin = now - offset;
            m_bPtsMapped = true;
            captured = now;
        }
    }
    // Never before the picture before it.
    captured = std::max(captured, m_lastCaptured);
    m_lastCaptured = captured;
    return captured;
}

CNetworkStream::EResult CNetworkStream::ReadPicture(CNetworkPicture& picture, int bitCount,
                                                    std::string& reason) {
    for (;;) {
        const int received = avcodec_receive_frame(m_pCodec.get(), m_pFrame.get());
        if (received == 0) {
            // A picture with lost parts (joined mid-picture, a lost packet) would show as
            // motion: only whole pictures are delivered.
            const bool whole =
                m_pFrame->decode_error_flags == 0 && (m_pFrame->flags & AV_FRAME_FLAG_CORRUPT) == 0;
            const bool converted = whole && Convert(*m_pFrame, picture, bitCount);
            if (converted) {
                picture.captured = CaptureTime(m_pFrame->best_effort_timestamp);
            }
            av_frame_unref(m_pFrame.get());
            if (converted) {
                ExtendDeadline();
                return EResult::Picture;
            }
            continue;
        }
        if (received == AVERROR_EOF) {
            return EResult::Ended;
        }
        int error = received;
        if (received == AVERROR(EAGAIN) && FeedDecoder(error)) {
            continue;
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
        avcodec_send_packet(m_pCodec.get(), nullptr);
        return true;
    }
    if (read < 0) {
        error = read;
        return false;
    }
    if (m_pPacket->stream_index == m_nStream) {
        // A damaged packet costs its picture, not the connection.
        avcodec_send_packet(m_pCodec.get(), m_pPacket.get());
    }
    av_packet_unref(m_pPacket.get());
    return true;
}

bool CNetworkStream::Convert(const AVFrame& frame, CNetworkPicture& picture, int bitCount) {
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

std::string CNetworkStream::Description() const {
    if (!m_pCodec) {
        return {};
    }
    return std::string(avcodec_get_name(m_pCodec->codec_id)) + ", " +
           std::to_string(m_pCodec->width) + " x " + std::to_string(m_pCodec->height);
}

bool ProbeNetworkSource(const CNetworkSource& source, const IClock& clock, std::string& answer) {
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

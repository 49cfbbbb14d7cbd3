#include "browser/ClipPicture.h"

#include "drivers/NetworkStream.h"
#include "platform/FfmpegHandles.h"

#include <atomic>

namespace {

constexpr int PictureBitCount = 24;

} // namespace

QImage FirstClipPicture(const QString& path, const IClock& clock) {
    const std::atomic<bool> stop{false};
    CNetworkStream stream(stop, clock);
    CNetworkSource source;
    // The protocol named, so a ':' in a file name is not taken for one.
    source.strUrl = "file:" + path.toStdString();
    std::string reason;
    CNetworkPicture picture;
    if (!stream.Open(source, reason) ||
        stream.ReadPicture(picture, PictureBitCount, reason) != CNetworkStream::EResult::Picture) {
        return {};
    }
    const BITMAPINFOHEADER& header = picture.header;
    const int width = header.biWidth;
    const int height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    const int stride = width * PictureBitCount / 8;
    if (width <= 0 || height <= 0 ||
        picture.pixels.Size() < static_cast<size_t>(stride) * static_cast<size_t>(height)) {
        return {};
    }
    const QImage rows(picture.pixels.Data(), width, height, stride, QImage::Format_BGR888);
    // The Frame layout keeps the bottom row first: turn it upright (and copy it).
    return header.biHeight > 0 ? rows.mirrored(false, true) : rows.copy();
}

int64_t ClipLengthMs(const QString& path) {
    SilenceFfmpegLog();
    AVFormatContext* raw = nullptr;
    const std::string url = "file:" + path.toStdString();
    if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) {
        return -1;
    }
    const CInputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        return -1;
    }
    constexpr int64_t MicrosecondsPerMs = 1000;
    if (input->duration > 0) {
        return input->duration / MicrosecondsPerMs;
    }
    // A fragmented clip still growing may tell its length only per stream.
    for (unsigned k = 0; k < input->nb_streams; ++k) {
        const AVStream* stream = input->streams[k];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream->duration > 0) {
            return av_rescale_q(stream->duration, stream->time_base, {1, 1000});
        }
    }
    return -1;
}

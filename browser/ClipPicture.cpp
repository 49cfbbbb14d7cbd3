#include "browser/ClipPicture.h"

#include "drivers/NetworkStream.h"

#include <atomic>

namespace {

constexpr int PictureBitCount = 24;

} // namespace

QImage FirstClipPicture(const QString& path) {
    const std::atomic<bool> stop{false};
    CNetworkStream stream(stop);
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
        picture.aPixels.size() < static_cast<size_t>(stride) * static_cast<size_t>(height)) {
        return {};
    }
    const QImage rows(picture.aPixels.data(), width, height, stride, QImage::Format_BGR888);
    // The Frame layout keeps the bottom row first: turn it upright (and copy it).
    return header.biHeight > 0 ? rows.mirrored(false, true) : rows.copy();
}

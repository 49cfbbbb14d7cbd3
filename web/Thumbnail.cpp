#include "web/Thumbnail.h"

#include "actions/FrameJpeg.h"
#include "platform/Bitmap.h"
#include "platform/FrameFormat.h"
#include "web/LivePicture.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <turbojpeg.h>

namespace {

constexpr std::streamsize MaxPictureBytes = 64 * 1024 * 1024;
constexpr int MaxSide = 16384;

bool ReadFile(const std::string& path, std::vector<uint8_t>& data) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return false;
    }
    const std::streamsize size = in.tellg();
    if (size <= 0 || size > MaxPictureBytes) {
        return false;
    }
    data.resize(size_t(size));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(data.data()), size));
}

struct CTjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// The picture of a JPEG file as a bottom-up 24-bit frame, decoded at the smallest of
// libjpeg-turbo's scales that is still at least maxWidth wide.
bool DecodeJpeg(const std::vector<uint8_t>& data, int maxWidth, BITMAPINFOHEADER& info,
                std::vector<uint8_t>& bits) {
    std::unique_ptr<void, CTjDeleter> decoder(tjInitDecompress());
    int width = 0, height = 0, sampling = 0, colours = 0;
    if (!decoder ||
        tjDecompressHeader3(decoder.get(), data.data(), data.size(), &width, &height, &sampling,
                            &colours) != 0 ||
        width <= 0 || height <= 0 || width > MaxSide || height > MaxSide) {
        return false;
    }
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int scaledWidth = width;
    int scaledHeight = height;
    for (int i = 0; i < count; ++i) {
        const int w = TJSCALED(width, factors[i]);
        if (w >= maxWidth && w < scaledWidth) {
            scaledWidth = w;
            scaledHeight = TJSCALED(height, factors[i]);
        }
    }
    bits.resize(size_t(scaledWidth) * size_t(scaledHeight) * 3);
    if (tjDecompress2(decoder.get(), data.data(), data.size(), bits.data(), scaledWidth,
                      scaledWidth * 3, scaledHeight, TJPF_BGR, TJFLAG_BOTTOMUP) != 0) {
        return false;
    }
    info = MakeFrameHeader(scaledWidth, scaledHeight, 24);
    return true;
}

// A bitmap file as the store writes it: file header, 40-byte header, pixels.
bool ReadBitmap(const std::vector<uint8_t>& data, BITMAPINFOHEADER& info,
                std::vector<uint8_t>& bits) {
    if (data.size() < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)) {
        return false;
    }
    BITMAPFILEHEADER file;
    std::memcpy(&file, data.data(), sizeof file);
    std::memcpy(&info, data.data() + sizeof file, sizeof info);
    if (file.bfType != BitmapFileType || info.biCompression != BI_RGB ||
        (info.biBitCount != 24 && info.biBitCount != 16) || info.biWidth <= 0 ||
        info.biHeight <= 0 || info.biWidth > MaxSide || info.biHeight > MaxSide ||
        file.bfOffBits > data.size()) {
        return false;
    }
    const size_t bytes = FramePixelBytes(info);
    if (data.size() - file.bfOffBits < bytes) {
        return false;
    }
    bits.assign(data.begin() + file.bfOffBits, data.begin() + long(file.bfOffBits + bytes));
    return true;
}

} // namespace

bool MakeThumbnail(const std::string& path, bool jpeg, int maxWidth, std::vector<uint8_t>& out) {
    std::vector<uint8_t> data;
    BITMAPINFOHEADER info{};
    std::vector<uint8_t> bits;
    if (!ReadFile(path, data) ||
        !(jpeg ? DecodeJpeg(data, maxWidth, info, bits) : ReadBitmap(data, info, bits))) {
        return false;
    }
    CShownFrame frame;
    frame.info = info;
    frame.bits = std::move(bits);
    const LivePicturePtr picture = EncodeLivePicture(frame, maxWidth);
    if (!picture) {
        return false;
    }
    out = picture->jpeg;
    return true;
}

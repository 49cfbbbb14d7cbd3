#pragma once

#include "tests/TempDir.h"

#include <cstdint>
#include <string>
#include <turbojpeg.h>
#include <vector>

// A JPEG file decoded to top-down BGR rows; width 0 when it does not decode.
struct CDecodedJpeg {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;

    // Blue, green, red of the pixel in column x of row y counted from the top.
    const uint8_t* Pixel(int x, int y) const { return &bgr[(size_t(y) * width + x) * 3]; }
};

inline CDecodedJpeg DecodeJpegFile(const std::string& path) {
    const std::string data = ReadWholeFile(path);
    CDecodedJpeg result;
    tjhandle handle = tjInitDecompress();
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (handle && !data.empty() &&
        tjDecompressHeader3(handle, bytes, data.size(), &width, &height, &subsampling,
                            &colorspace) == 0) {
        std::vector<uint8_t> bgr(size_t(width) * height * 3);
        if (tjDecompress2(handle, bytes, data.size(), bgr.data(), width, 0, height, TJPF_BGR, 0) ==
            0) {
            result.width = width;
            result.height = height;
            result.bgr = std::move(bgr);
        }
    }
    if (handle) {
        tjDestroy(handle);
    }
    return result;
}

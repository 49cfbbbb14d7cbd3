#include "drivers/VirtualDrivers.h"

#include "platform/FrameFormat.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

CVirtualDevice::CVirtualDevice(SFrameSize maxSize, std::vector<SFrameSize> sizes)
    : m_header(MakeFrameHeader(std::min(VirtualStartWidth, maxSize.nWidth),
                               std::min(VirtualStartHeight, maxSize.nHeight), 24)),
      m_maxSize(maxSize), m_aSizes(std::move(sizes)) {}

uint32_t CVirtualDevice::FormatSize() {
    return sizeof(BITMAPINFOHEADER);
}

bool CVirtualDevice::GetFormat(void* block, uint32_t size) {
    std::memcpy(block, &m_header, std::min<uint32_t>(size, sizeof m_header));
    return true;
}

int CVirtualDevice::SetFormat(const void* block, uint32_t size) {
    BITMAPINFOHEADER wanted;
    if (!ReadFrameHeader(block, size, wanted) ||
        !IsDeliverableFormat(wanted.biWidth, wanted.biHeight, wanted.biBitCount,
                             wanted.biCompression, VirtualMaxSide) ||
        wanted.biWidth > m_maxSize.nWidth || wanted.biHeight > m_maxSize.nHeight) {
        return 0;
    }
    m_header = MakeFrameHeader(wanted.biWidth, wanted.biHeight, wanted.biBitCount);
    OnFormat();
    return 1;
}

bool CVirtualDevice::GrabFrame(SDevicePicture& picture) {
    picture.pixels.Resize(FramePixelBytes(m_header));
    return Render(picture.pixels.Data());
}

// ---- pattern ----

int PatternSide(int height) {
    return std::max(1, height / 6);
}

int PatternTop(int height) {
    return (height - PatternSide(height)) / 2;
}

int PatternStep(int width) {
    return std::max(1, width / 64);
}

int PatternLeft(int width, int height, int frame) {
    const int travel = std::max(1, width - PatternSide(height) + 1);
    return static_cast<int>(static_cast<uint64_t>(frame) * PatternStep(width) % travel);
}

namespace {

// Draws in a picture of its own, moving the square only, and hands out a copy of it: far
// cheaper than drawing the whole background into every frame.
class CPatternDevice final : public CVirtualDevice {
public:
    CPatternDevice(SFrameSize maxSize, std::vector<SFrameSize> sizes)
        : CVirtualDevice(maxSize, std::move(sizes)) {
        OnFormat();
    }

protected:
    void OnFormat() override {
        m_aPixels.assign(FramePixelBytes(m_header), 0);
        for (int y = 0; y < m_header.biHeight; ++y) {
            for (int x = 0; x < m_header.biWidth; ++x) {
                PutBackground(x, y);
            }
        }
        m_nDrawnLeft = -1;
    }

    bool Render(uint8_t* pixels) override {
        const int width = m_header.biWidth;
        const int height = m_header.biHeight;
        const int side = PatternSide(height);
        const int top = PatternTop(height);
        const int left = PatternLeft(width, height, m_nFrame++);
        const int right = std::min(width, left + side);
        const int bottom = std::min(height, top + side);
        if (m_nDrawnLeft >= 0) {
            for (int y = top; y < bottom; ++y) {
                for (int x = m_nDrawnLeft; x < std::min(width, m_nDrawnLeft + side); ++x) {
                    PutBackground(x, y);
                }
            }
        }
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                Put(x, y, 255, 255, 255);
            }
        }
        m_nDrawnLeft = left;
        std::memcpy(pixels, m_aPixels.data(), m_aPixels.size());
        return true;
    }

private:
    // x, y counted from the top left corner; rows are stored bottom row first.
    void Put(int x, int y, uint8_t blue, uint8_t green, uint8_t red) {
        const int bytesPerPixel = m_header.biBitCount / 8;
        const size_t row = static_cast<size_t>(m_header.biHeight - 1 - y);
        uint8_t* dst = m_aPixels.data() + (row * m_header.biWidth + x) * bytesPerPixel;
        StorePixel(dst, m_header.biBitCount, blue, green, red);
    }

    void PutBackground(int x, int y) {
        const int width = m_header.biWidth;
        const int height = m_header.biHeight;
        const auto red = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 0);
        const auto green = static_cast<uint8_t>(height > 1 ? y * 255 / (height - 1) : 0);
        Put(x, y, PatternBackgroundBlue, green, red);
    }

    std::vector<uint8_t> m_aPixels;
    int m_nFrame = 0;
    int m_nDrawnLeft = -1;
};

// ---- image folder ----

// Reads a whole file into buffer, reusing its capacity.
bool ReadFileInto(const std::string& path, std::vector<uint8_t>& buffer) {
    const CUniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.Get();
    if (!file.IsValid()) {
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && info.st_size > 0;
    if (ok) {
        buffer.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (ok && done < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ok = n > 0;
            done += ok ? static_cast<size_t>(n) : 0;
        }
    }
    return ok;
}

// The largest side of a picture file the folder driver reads.
constexpr int32_t MaxBitmapSide = 65535;

// The headers of an uncompressed 24-bit BMP file of sides 1 to MaxBitmapSide (a negative
// height for top-down rows): the one check both the size list and the reader make, so no
// header, however odd, is negated or multiplied out of range.
bool UsableBitmapHeaders(const BITMAPFILEHEADER& file, const BITMAPINFOHEADER& info) {
    return file.bfType == BitmapFileType && info.biBitCount == 24 && info.biCompression == BI_RGB &&
           info.biWidth > 0 && info.biWidth <= MaxBitmapSide && info.biHeight != 0 &&
           info.biHeight <= MaxBitmapSide && info.biHeight >= -MaxBitmapSide;
}

class CImageFolderDevice final : public CVirtualDevice {
public:
    CImageFolderDevice(std::vector<std::string> files, std::vector<SFrameSize> sizes)
        : CVirtualDevice({VirtualMaxSide, VirtualMaxSide}, std::move(sizes)),
          m_aFiles(std::move(files)) {}

protected:
    bool Render(uint8_t* pixels) override {
        // One full round at most, so a folder of unreadable files cannot stall a grab.
        for (size_t tries = 0; tries < m_aFiles.size(); ++tries) {
            const std::string& path = m_aFiles[m_nNext];
            m_nNext = (m_nNext + 1) % m_aFiles.size();
            if (ReadFileInto(path, m_aFile) && ScaleBitmap(pixels)) {
                return true;
            }
        }
        return false;
    }

private:
    // Scales the 24-bit BMP file in m_aFile into dst at the current format, nearest pixel.
    bool ScaleBitmap(uint8_t* dst) {
        constexpr size_t headers = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        if (m_aFile.size() < headers) {
            return false;
        }
        BITMAPFILEHEADER file;
        BITMAPINFOHEADER info;
        std::memcpy(&file, m_aFile.data(), sizeof file);
        std::memcpy(&info, m_aFile.data() + sizeof file, sizeof info);
        if (!UsableBitmapHeaders(file, info)) {
            return false;
        }
        const int64_t srcWidth = info.biWidth;
        const int64_t srcHeight = info.biHeight < 0 ? -int64_t{info.biHeight} : info.biHeight;
        const int64_t stride = (srcWidth * 3 + 3) / 4 * 4;
        if (file.bfOffBits > m_aFile.size() ||
            static_cast<int64_t>(m_aFile.size() - file.bfOffBits) < stride * srcHeight) {
            return false;
        }
        const uint8_t* src = m_aFile.data() + file.bfOffBits;
        const int width = m_header.biWidth;
        const int height = m_header.biHeight;
        const int bitCount = m_header.biBitCount;
        const int bytesPerPixel = bitCount / 8;
        for (int row = 0; row < height; ++row) {
            // Both sides counted bottom row first.
            const int64_t srcRow = row * srcHeight / height;
            const int64_t stored = info.biHeight > 0 ? srcRow : srcHeight - 1 - srcRow;
            const uint8_t* line = src + stored * stride;
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = line + x * srcWidth / width * 3;
                StorePixel(dst, bitCount, p[0], p[1], p[2]);
                dst += bytesPerPixel;
            }
        }
        return true;
    }

    std::vector<std::string> m_aFiles;
    size_t m_nNext = 0;
    std::vector<uint8_t> m_aFile;
};

// The size of a 24-bit BMP file as its headers give it; false for other files.
bool ReadBitmapSize(const std::string& path, SFrameSize& size) {
    constexpr size_t headers = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    const CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        return false;
    }
    uint8_t bytes[headers];
    const bool read = ::read(fd.Get(), bytes, headers) == static_cast<ssize_t>(headers);
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    std::memcpy(&file, bytes, sizeof file);
    std::memcpy(&info, bytes + sizeof file, sizeof info);
    if (!read || !UsableBitmapHeaders(file, info)) {
        return false;
    }
    size = {info.biWidth, info.biHeight < 0 ? -info.biHeight : info.biHeight};
    return true;
}

// "pattern:WxH" with both sides from 1 to VirtualMaxSide.
bool ParsePatternSize(const std::string& item, SFrameSize& size) {
    constexpr std::string_view prefix = "pattern:";
    if (item.rfind(prefix, 0) != 0) {
        return false;
    }
    int width = 0;
    int height = 0;
    char end = 0;
    if (std::sscanf(item.c_str() + prefix.size(), "%dx%d%c", &width, &height, &end) != 2 ||
        width < 1 || height < 1 || width > VirtualMaxSide || height > VirtualMaxSide) {
        return false;
    }
    size = {width, height};
    return true;
}

bool HasBmpExtension(const std::filesystem::path& path) {
    return AsciiLower(path.extension().string()) == ".bmp";
}

} // namespace

CPatternDriver::CPatternDriver(SFrameSize size) : m_size(size) {}

bool CPatternDriver::Describe(std::string& description) {
    description = PatternDescription;
    return true;
}

std::unique_ptr<ICaptureDevice> CPatternDriver::Open(const IClock&) {
    if (m_size) {
        return std::make_unique<CPatternDevice>(*m_size, std::vector<SFrameSize>{*m_size});
    }
    return std::make_unique<CPatternDevice>(SFrameSize{VirtualMaxSide, VirtualMaxSide},
                                            std::vector<SFrameSize>{});
}

CImageFolderDriver::CImageFolderDriver(std::string directory)
    : m_sDirectory(std::move(directory)) {}

bool CImageFolderDriver::Describe(std::string& description) {
    description = "Ombrelix images " + m_sDirectory;
    return true;
}

std::unique_ptr<ICaptureDevice> CImageFolderDriver::Open(const IClock&) {
    std::error_code error;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(m_sDirectory, error)) {
        if (entry.is_regular_file(error) && HasBmpExtension(entry.path())) {
            files.push_back(entry.path().string());
        }
    }
    if (error || files.empty()) {
        return nullptr;
    }
    std::sort(files.begin(), files.end());
    std::vector<SFrameSize> sizes;
    for (const std::string& file : files) {
        SFrameSize size;
        if (ReadBitmapSize(file, size) &&
            std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
            sizes.push_back(size);
        }
    }
    return std::make_unique<CImageFolderDevice>(std::move(files), std::move(sizes));
}

namespace {

constexpr const char* UnknownItem = "unknown video driver in OMBRELIX_VIDEO_DRIVERS";
constexpr const char* KnownItems = "use pattern, pattern:WxH, images:DIR or url:URL";
constexpr const char* NoPictures = "video driver has no pictures";

// Why an images: folder gives no picture; empty when it holds a usable BMP file.
std::string FolderProblem(const std::string& directory) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) {
        return "cannot read the folder: " + error.message();
    }
    for (const auto& entry : entries) {
        SFrameSize size;
        if (entry.is_regular_file(error) && HasBmpExtension(entry.path()) &&
            ReadBitmapSize(entry.path().string(), size)) {
            return {};
        }
    }
    return "no uncompressed 24-bit BMP file in the folder";
}

} // namespace

std::vector<std::shared_ptr<ICaptureDriver>>
ParseVirtualDrivers(const std::string& list, std::vector<CDiagnostic>* pProblems) {
    const auto problem = [pProblems](const char* what, const std::string& item,
                                     const std::string& reason) {
        if (pProblems != nullptr) {
            pProblems->push_back(CDiagnostic{"", what, item, reason, false});
        }
    };
    std::vector<std::shared_ptr<ICaptureDriver>> drivers;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string item = list.substr(start, end - start);
        const size_t first = item.find_first_not_of(" \t");
        const size_t last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
        SFrameSize size;
        if (item == "pattern") {
            drivers.push_back(std::make_shared<CPatternDriver>());
        } else if (ParsePatternSize(item, size)) {
            drivers.push_back(std::make_shared<CPatternDriver>(size));
        } else if (item.rfind("images:", 0) == 0 && item.size() > 7) {
            drivers.push_back(std::make_shared<CImageFolderDriver>(item.substr(7)));
            if (const std::string reason = FolderProblem(item.substr(7)); !reason.empty()) {
                problem(NoPictures, item, reason);
            }
        } else if (!item.empty() && item.rfind(NetworkItemPrefix, 0) != 0) {
            problem(UnknownItem, item, KnownItems);
        }
        start = end + 1;
    }
    return drivers;
}

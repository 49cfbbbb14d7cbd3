// jcv [BITMAP [JPEG]]: writes the JPEG rendering of a 24-bit uncompressed bitmap file
// (default "temp.bmp") as JPEG (default "temp.jpg" in the current directory). The output
// appears atomically (written to a temporary file in the same directory, then renamed), so
// a reader copies either the old or the new picture, never half of one. Any failure leaves
// the old output untouched and exits non-zero.

#include <turbojpeg.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* DefaultInput = "temp.bmp";
constexpr const char* DefaultOutput = "temp.jpg";
constexpr int JpegQuality = 85;
constexpr int MaxDimension = 65500; // JPEG dimensions are 16-bit
constexpr size_t FileHeaderSize = 14;
constexpr size_t MinInfoSize = 40;
constexpr size_t MaxInputSize = 256u * 1024 * 1024;

enum ExitCode { ExitOk = 0, ExitUsage = 1, ExitBadInput = 2, ExitWriteFailed = 3 };

uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Read16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

bool ReadFile(const char* path, std::vector<uint8_t>& data) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
              static_cast<uint64_t>(info.st_size) <= MaxInputSize;
    if (ok) {
        data.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ok = done == data.size();
    }
    ::close(fd);
    return ok;
}

// A validated view of a bitmap file's pixels.
struct Picture {
    const uint8_t* pRows = nullptr; // first row in memory order
    int width = 0;
    int height = 0; // always positive
    int pitch = 0;
    bool bottomUp = true;
};

bool ParseBitmap(const std::vector<uint8_t>& file, Picture& picture) {
    if (file.size() < FileHeaderSize + MinInfoSize || file[0] != 'B' || file[1] != 'M') {
        return false;
    }
    const uint8_t* info = file.data() + FileHeaderSize;
    const uint64_t offBits = Read32(file.data() + 10);
    const uint32_t infoSize = Read32(info);
    const int32_t width = static_cast<int32_t>(Read32(info + 4));
    const int32_t height = static_cast<int32_t>(Read32(info + 8));
    const uint16_t planes = Read16(info + 12);
    const uint16_t bitCount = Read16(info + 14);
    const uint32_t compression = Read32(info + 16);
    if (infoSize < MinInfoSize || planes != 1 || bitCount != 24 || compression != 0) {
        return false;
    }
    if (width <= 0 || width > MaxDimension || height == 0 || height < -MaxDimension ||
        height > MaxDimension) {
        return false;
    }
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -int64_t(height) : height);
    const uint64_t pitch = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t(3);
    if (offBits < FileHeaderSize + infoSize || offBits > file.size() ||
        file.size() - offBits < pitch * rows) {
        return false;
    }
    picture.pRows = file.data() + offBits;
    picture.width = width;
    picture.height = static_cast<int>(rows);
    picture.pitch = static_cast<int>(pitch);
    picture.bottomUp = height > 0;
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the bytes under a temporary name beside output, then renames it into place.
bool ReplaceOutput(const std::string& output, const uint8_t* data, size_t size) {
    const size_t slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : output.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    std::string temporary = folder + "." + name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, data, size);
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), output.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3) {
        std::fprintf(stderr, "usage: jcv [BITMAP [JPEG]]\n");
        return ExitUsage;
    }
    const char* input = argc > 1 ? argv[1] : DefaultInput;
    const std::string output = argc > 2 ? argv[2] : DefaultOutput;
    if (output.empty() || output.back() == '/') {
        std::fprintf(stderr, "jcv: %s: not a file name\n", output.c_str());
        return ExitUsage;
    }
    std::vector<uint8_t> file;
    Picture picture;
    if (!ReadFile(input, file) || !ParseBitmap(file, picture)) {
        std::fprintf(stderr, "jcv: %s: not a readable 24-bit bitmap\n", input);
        return ExitBadInput;
    }

    tjhandle compressor = tjInitCompress();
    if (!compressor) {
        return ExitWriteFailed;
    }
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const int flags = picture.bottomUp ? TJFLAG_BOTTOMUP : 0;
    const int result =
        tjCompress2(compressor, picture.pRows, picture.width, picture.pitch, picture.height,
                    TJPF_BGR, &jpeg, &jpegSize, TJSAMP_420, JpegQuality, flags);
    bool ok = result == 0 && jpeg && ReplaceOutput(output, jpeg, jpegSize);
    if (result != 0) {
        std::fprintf(stderr, "jcv: %s\n", tjGetErrorStr2(compressor));
    }
    tjFree(jpeg);
    tjDestroy(compressor);
    return ok ? ExitOk : ExitWriteFailed;
}

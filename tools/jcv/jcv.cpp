// jcv [BITMAP [JPEG]]: writes the JPEG rendering of a 24-bit uncompressed bitmap file
// (default "temp.bmp") as JPEG (default "temp.jpg" in the current directory). The output
// appears atomically (written to a temporary file in the same directory, then renamed), so
// a reader copies either the old or the new picture, never half of one. Any failure leaves
// the old output untouched and exits non-zero.

#include "tools/jcv/BitmapReader.h"

#include "platform/UniqueFd.h"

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
constexpr size_t MaxInputSize = 256u * 1024 * 1024;

enum ExitCode { ExitOk = 0, ExitUsage = 1, ExitBadInput = 2, ExitWriteFailed = 3 };

bool ReadFile(const char* path, std::vector<uint8_t>& data) {
    const CUniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    const int fd = file.Get();
    if (!file.IsValid()) {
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
    return ok;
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
    CUniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd.Get(), 0666 & ~mask) == 0 && WriteAll(fd.Get(), data, size);
    ok = fd.Close() == 0 && ok;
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
    CBitmapPicture picture;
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

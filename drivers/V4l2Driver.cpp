#include "drivers/V4l2Driver.h"

#include "drivers/JpegDecoder.h"
#include "platform/FrameFormat.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <vector>

namespace {

constexpr int V4l2MaxSide = 8192;
constexpr uint32_t EnumerationLimit = 256; // guards against a driver that never ends a list
constexpr uint32_t PreferredFormats[] = {V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_YUYV};

class CLibV4l2Calls final : public IV4l2Calls {
public:
    int Open(const char* path, int flags) override { return v4l2_open(path, flags); }
    int Close(int fd) override { return v4l2_close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        return v4l2_ioctl(fd, request, arg);
    }
    void* Mmap(size_t length, int fd, off_t offset) override {
        return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    }
    int Munmap(void* address, size_t length) override { return v4l2_munmap(address, length); }
    ssize_t Read(int fd, void* buffer, size_t size) override { return v4l2_read(fd, buffer, size); }
    int Poll(int fd, int timeoutMs) override {
        pollfd entry{fd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&entry, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            errno = ENODEV;
            return -1;
        }
        return ready;
    }
};

uint32_t DeviceCaps(const v4l2_capability& capability) {
    return (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps
                                                                 : capability.capabilities;
}

// A webcam node, not its metadata node nor an output or codec node.
bool IsCaptureNode(uint32_t caps) {
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0 &&
           (caps & V4L2_CAP_META_CAPTURE) == 0;
}

// Bytes of one row of the device's picture that the conversion reads; YUYV is read in
// pairs of pixels, so an odd width reads the whole last pair.
size_t SourceRowBytes(uint32_t pixelFormat, int32_t width) {
    const auto w = static_cast<size_t>(width);
    return pixelFormat == V4L2_PIX_FMT_YUYV ? (w + 1) / 2 * 4 : w * 3;
}

uint8_t Clamp(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

template <int Bits> void RowFromBgr(const uint8_t* src, uint8_t* dst, int width) {
    if constexpr (Bits == 24) {
        std::memcpy(dst, src, static_cast<size_t>(width) * 3);
    } else {
        for (int x = 0; x < width; ++x, src += 3, dst += 2) {
            StorePixel(dst, Bits, src[0], src[1], src[2]);
        }
    }
}

template <int Bits> void RowFromRgb(const uint8_t* src, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x, src += 3, dst += Bits / 8) {
        StorePixel(dst, Bits, src[2], src[1], src[0]);
    }
}

// BT.601 studio range, integer arithmetic.
template <int Bits> void StoreYuv(uint8_t* dst, int y, int u, int v) {
    const int c = 298 * (y - 16) + 128;
    const int d = u - 128;
    const int e = v - 128;
    StorePixel(dst, Bits, Clamp((c + 516 * d) >> 8), Clamp((c - 100 * d - 208 * e) >> 8),
               Clamp((c + 409 * e) >> 8));
}

template <int Bits> void RowFromYuyv(const uint8_t* src, uint8_t* dst, int width) {
    for (int x = 0; x < width; x += 2, src += 4) {
        StoreYuv<Bits>(dst, src[0], src[1], src[3]);
        dst += Bits / 8;
        if (x + 1 < width) {
            StoreYuv<Bits>(dst, src[2], src[1], src[3]);
            dst += Bits / 8;
        }
    }
}

using RowConverter = void (*)(const uint8_t*, uint8_t*, int);

// The usual camera sizes, offered from a device that names a range instead of a list.
constexpr SFrameSize CommonSizes[] = {{800, 600},   {960, 540},  {1024, 576},  {1024, 768},
                                      {1280, 720},  {1280, 960}, {1280, 1024}, {1600, 900},
                                      {1600, 1200}, {1920, 1080}};

// Stepwise and continuous ranges; continuous has steps of 1.
bool InRange(const v4l2_frmsize_stepwise& range, uint32_t w, uint32_t h) {
    const uint32_t stepW = std::max<uint32_t>(1, range.step_width);
    const uint32_t stepH = std::max<uint32_t>(1, range.step_height);
    return w >= range.min_width && w <= range.max_width && h >= range.min_height &&
           h <= range.max_height && (w - range.min_width) % stepW == 0 &&
           (h - range.min_height) % stepH == 0;
}

RowConverter ConverterFor(uint32_t pixelFormat, int bits) {
    switch (pixelFormat) {
    case V4L2_PIX_FMT_BGR24:
        return bits == 24 ? RowFromBgr<24> : RowFromBgr<16>;
    case V4L2_PIX_FMT_RGB24:
        return bits == 24 ? RowFromRgb<24> : RowFromRgb<16>;
    default:
        return bits == 24 ? RowFromYuyv<24> : RowFromYuyv<16>;
    }
}

class CV4l2Device final : public ICaptureDevice {
public:
    CV4l2Device(IV4l2Calls& calls, CUniqueFd fd, uint32_t caps)
        : m_calls(calls), m_fd(std::move(fd)), m_nCaps(caps) {}
    ~CV4l2Device() override { StopStreaming(); }

    // Picks the pixel format to read and takes the device's present size at 24 bits.
    bool Init() {
        v4l2_fmtdesc prototype{};
        prototype.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        std::vector<v4l2_fmtdesc> descriptions;
        if (!Enumerate(VIDIOC_ENUM_FMT, prototype, descriptions) ||
            !PickPixelFormat(descriptions)) {
            return false;
        }
        v4l2_format present{};
        present.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        int width = 640;
        int height = 480;
        if (Call(VIDIOC_G_FMT, &present) == 0 && present.fmt.pix.width > 0 &&
            present.fmt.pix.height > 0) {
            width = static_cast<int>(present.fmt.pix.width);
            height = static_cast<int>(present.fmt.pix.height);
        }
        // A present size the device will not deliver in the format picked (left by another
        // program in a compressed format, say) must not make the device unusable.
        const int32_t sizes[][2] = {{width, height}, {640, 480}, {320, 240}, {160, 120}};
        for (const auto& size : sizes) {
            if (Negotiate(size[0], size[1], 24, BI_RGB) == 1) {
                return true;
            }
        }
        return false;
    }

    uint32_t FormatSize() override { return sizeof(BITMAPINFOHEADER); }

    // The first preferred format the device offers. One that libv4l2 only makes from the
    // camera's MJPEG is passed over for the MJPEG itself: libjpeg-turbo decodes it into
    // the Frame layout in one pass, cheaper than libv4l2's conversion and the row copy.
    bool PickPixelFormat(const std::vector<v4l2_fmtdesc>& descriptions) {
        const auto offered = [&](uint32_t format, bool bNative) {
            return std::any_of(
                descriptions.begin(), descriptions.end(), [&](const v4l2_fmtdesc& description) {
                    return description.pixelformat == format &&
                           (!bNative || (description.flags & V4L2_FMT_FLAG_EMULATED) == 0);
                });
        };
        for (uint32_t preferred : PreferredFormats) {
            if (offered(preferred, false)) {
                const bool emulated = !offered(preferred, true);
                m_nPixelFormat =
                    emulated && offered(V4L2_PIX_FMT_MJPEG, true) ? V4L2_PIX_FMT_MJPEG : preferred;
                return true;
            }
        }
        if (offered(V4L2_PIX_FMT_MJPEG, true)) {
            m_nPixelFormat = V4L2_PIX_FMT_MJPEG;
            return true;
        }
        return false;
    }

    bool GetFormat(void* block, uint32_t size) override {
        std::memcpy(block, &m_header, std::min<uint32_t>(size, sizeof m_header));
        return true;
    }

    int SetFormat(const void* block, uint32_t size) override {
        BITMAPINFOHEADER wanted;
        if (!ReadFrameHeader(block, size, wanted)) {
            return 0;
        }
        return Negotiate(wanted.biWidth, wanted.biHeight, wanted.biBitCount, wanted.biCompression);
    }

    // The picture is converted from the driver's buffer straight into the frame's pixels.
    bool GrabFrame(SDevicePicture& picture) override {
        if (m_bLost || (!m_bStreaming && !m_bReadMode && !StartStreaming())) {
            return false;
        }
        picture.pixels.Resize(FramePixelBytes(m_header));
        return m_bReadMode ? GrabByRead(picture) : GrabStreamed(picture);
    }

    // A device that answered ENODEV has been unplugged: the capture thread closes it and
    // opens it again once it is back.
    bool IsLost() const override { return m_bLost; }

private:
    // Every ioctl of the device; a vanished device answers nothing more.
    int Call(unsigned long request, void* arg) {
        if (m_bLost) {
            return -ENODEV;
        }
        const int result = V4l2Ioctl(m_calls, m_fd.Get(), request, arg);
        if (result == -ENODEV) {
            m_bLost = true;
        }
        return result;
    }

    // Waits for a picture; false on timeout or error. The wait is the capture thread's
    // own, so a stalled camera paces its thread and delays nothing else.
    bool WaitReady() {
        const int ready = m_calls.Poll(m_fd.Get(), V4l2GrabTimeoutMs);
        if (ready < 0 && errno == ENODEV) {
            m_bLost = true;
        }
        return ready > 0;
    }

    // The device's frame size entries for the pixel format read; listed is false when it
    // lists none (the first answer is EINVAL) or the list cannot be read.
    std::vector<v4l2_frmsizeenum> SizeEntries(bool& listed) {
        v4l2_frmsizeenum prototype{};
        prototype.pixel_format = m_nPixelFormat;
        std::vector<v4l2_frmsizeenum> entries;
        listed = Enumerate(VIDIOC_ENUM_FRAMESIZES, prototype, entries) && !entries.empty();
        if (!listed) {
            return {};
        }
        // Stepwise and continuous describe one range, the only entry.
        if (entries.front().type != V4L2_FRMSIZE_TYPE_DISCRETE) {
            entries.resize(1);
        }
        return entries;
    }

    // Entries 0, 1, ... of an enumeration request until EINVAL ends the list; false on any
    // other error.
    template <class TEntry>
    bool Enumerate(unsigned long request, const TEntry& prototype, std::vector<TEntry>& entries) {
        for (uint32_t index = 0; index < EnumerationLimit; ++index) {
            TEntry entry = prototype;
            entry.index = index;
            const int result = Call(request, &entry);
            if (result == -EINVAL) {
                return true;
            }
            if (result < 0) {
                return false;
            }
            entries.push_back(entry);
        }
        return true;
    }

    int Negotiate(int32_t width, int32_t height, int bits, uint32_t compression) {
        if (m_bLost || !IsDeliverableFormat(width, height, bits, compression, V4l2MaxSide) ||
            !SizeOffered(width, height)) {
            return 0;
        }
        StopStreaming();
        v4l2_format previous{};
        previous.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        const bool havePrevious = Call(VIDIOC_G_FMT, &previous) == 0;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<uint32_t>(width);
        format.fmt.pix.height = static_cast<uint32_t>(height);
        format.fmt.pix.pixelformat = m_nPixelFormat;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (Call(VIDIOC_S_FMT, &format) != 0) {
            return 0;
        }
        // The driver may have adjusted the request: only an exact match is accepted.
        const v4l2_pix_format& applied = format.fmt.pix;
        const bool compressed = m_nPixelFormat == V4L2_PIX_FMT_MJPEG;
        const size_t rowBytes = compressed ? 0 : SourceRowBytes(m_nPixelFormat, width);
        if (applied.width != static_cast<uint32_t>(width) ||
            applied.height != static_cast<uint32_t>(height) ||
            applied.pixelformat != m_nPixelFormat || applied.bytesperline < rowBytes) {
            if (havePrevious) {
                Call(VIDIOC_S_FMT, &previous);
            }
            return 0;
        }
        m_nWidth = width;
        m_nHeight = height;
        m_nStride = applied.bytesperline;
        // The read buffer holds the rows the format describes; a sizeimage beyond them (some
        // drivers report gigabytes) must not size an allocation. A JPEG is never larger than
        // its picture uncompressed.
        m_nImageSize = compressed ? static_cast<size_t>(width) * static_cast<size_t>(height) * 3
                                  : static_cast<size_t>(m_nStride) * static_cast<size_t>(height);
        m_header = MakeFrameHeader(width, height, bits);
        m_fnConvert = ConverterFor(m_nPixelFormat, bits);
        return 1;
    }

    // False only when the device lists its sizes for the format and this one is not there.
    bool SizeOffered(int32_t width, int32_t height) {
        bool listed = false;
        const std::vector<v4l2_frmsizeenum> entries = SizeEntries(listed);
        if (!listed) {
            return !m_bLost; // no list at all: the format answer decides
        }
        const auto w = static_cast<uint32_t>(width);
        const auto h = static_cast<uint32_t>(height);
        return std::any_of(entries.begin(), entries.end(), [&](const v4l2_frmsizeenum& size) {
            return size.type == V4L2_FRMSIZE_TYPE_DISCRETE
                       ? size.discrete.width == w && size.discrete.height == h
                       : InRange(size.stepwise, w, h);
        });
    }

    std::vector<SFrameSize> FrameSizes() override {
        bool listed = false;
        std::vector<SFrameSize> sizes;
        for (const v4l2_frmsizeenum& size : SizeEntries(listed)) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.push_back({static_cast<int32_t>(size.discrete.width),
                                 static_cast<int32_t>(size.discrete.height)});
                continue;
            }
            // A range offers the usual camera sizes that lie on its steps.
            for (const SFrameSize& common : CommonSizes) {
                if (InRange(size.stepwise, static_cast<uint32_t>(common.nWidth),
                            static_cast<uint32_t>(common.nHeight))) {
                    sizes.push_back(common);
                }
            }
        }
        return sizes;
    }

    bool StartStreaming() {
        v4l2_requestbuffers request{};
        request.count = V4l2BufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        const int result = Call(VIDIOC_REQBUFS, &request);
        if (result == -EINVAL && (m_nCaps & V4L2_CAP_READWRITE) != 0) {
            m_aReadBuffer.resize(m_nImageSize);
            m_bReadMode = true;
            return true;
        }
        if (result != 0 || request.count == 0) {
            return false;
        }
        for (uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer = Buffer(index);
            if (Call(VIDIOC_QUERYBUF, &buffer) != 0) {
                return ReleaseBuffers();
            }
            void* address = m_calls.Mmap(buffer.length, m_fd.Get(), buffer.m.offset);
            if (address == MAP_FAILED) {
                return ReleaseBuffers();
            }
            m_aBuffers.emplace_back(m_calls, address, buffer.length);
        }
        for (uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer = Buffer(index);
            if (Call(VIDIOC_QBUF, &buffer) != 0) {
                return ReleaseBuffers();
            }
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Call(VIDIOC_STREAMON, &type) != 0) {
            return ReleaseBuffers();
        }
        m_bStreaming = true;
        return true;
    }

    // Unmaps and frees the buffers; false, for the failure paths of StartStreaming.
    bool ReleaseBuffers() {
        m_aBuffers.clear();
        v4l2_requestbuffers request{};
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        Call(VIDIOC_REQBUFS, &request);
        return false;
    }

    void StopStreaming() {
        if (m_bStreaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Call(VIDIOC_STREAMOFF, &type);
            ReleaseBuffers();
            m_bStreaming = false;
        }
        m_bReadMode = false;
    }

    static v4l2_buffer Buffer(uint32_t index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        return buffer;
    }

    // The newest filled buffer; older ones go straight back to the driver.
    bool GrabStreamed(SDevicePicture& picture) {
        v4l2_buffer newest{};
        bool have = false;
        for (int round = 0; round < 2 && !have && !m_bLost; ++round) {
            if (round == 1 && !WaitReady()) {
                return false;
            }
            for (uint32_t drained = 0; drained <= m_aBuffers.size(); ++drained) {
                v4l2_buffer buffer = Buffer(0);
                const int result = Call(VIDIOC_DQBUF, &buffer);
                if (result != 0 || buffer.index >= m_aBuffers.size()) {
                    break; // EAGAIN: none ready; an error: keep what was already taken
                }
                if (have) {
                    Call(VIDIOC_QBUF, &newest);
                }
                newest = buffer;
                have = true;
            }
        }
        if (!have) {
            return false;
        }
        const CMappedBuffer& mapped = m_aBuffers[newest.index];
        const size_t used = newest.bytesused != 0 ? newest.bytesused : mapped.Length();
        const bool ok = (newest.flags & V4L2_BUF_FLAG_ERROR) == 0 &&
                        Convert(mapped.Data(), std::min(used, mapped.Length()), picture);
        if ((newest.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
            // The driver's time of capture is on the monotonic clock, as the steady one.
            picture.captured = std::chrono::steady_clock::time_point(
                std::chrono::seconds(newest.timestamp.tv_sec) +
                std::chrono::microseconds(newest.timestamp.tv_usec));
        }
        Call(VIDIOC_QBUF, &newest);
        return ok;
    }

    // A picture read carries no time of capture.
    bool GrabByRead(SDevicePicture& picture) {
        for (int round = 0; round < 2; ++round) {
            const ssize_t got =
                m_calls.Read(m_fd.Get(), m_aReadBuffer.data(), m_aReadBuffer.size());
            if (got >= 0) {
                return Convert(m_aReadBuffer.data(), static_cast<size_t>(got), picture);
            }
            if (errno == ENODEV) {
                m_bLost = true;
            }
            if (errno != EAGAIN || round == 1 || !WaitReady()) {
                return false;
            }
        }
        return false;
    }

    // One pass into the picture's pixels: converts, turns the top-down rows bottom row
    // first, packs them.
    bool Convert(const uint8_t* source, size_t used, SDevicePicture& picture) {
        uint8_t* out = picture.pixels.Data();
        if (m_nPixelFormat == V4L2_PIX_FMT_MJPEG) {
            return m_jpeg.DecodeBottomUp(source, used, m_nWidth, m_nHeight, m_header.biBitCount,
                                         out);
        }
        const size_t rowBytes = SourceRowBytes(m_nPixelFormat, m_nWidth);
        const size_t needed = static_cast<size_t>(m_nStride) * (m_nHeight - 1) + rowBytes;
        if (used < needed) {
            return false;
        }
        const size_t outRow = static_cast<size_t>(m_nWidth) * (m_header.biBitCount / 8);
        for (int y = 0; y < m_nHeight; ++y) {
            m_fnConvert(source + static_cast<size_t>(y) * m_nStride,
                        out + static_cast<size_t>(m_nHeight - 1 - y) * outRow, m_nWidth);
        }
        return true;
    }

    IV4l2Calls& m_calls;
    CUniqueFd m_fd;
    uint32_t m_nCaps;
    bool m_bLost = false;
    uint32_t m_nPixelFormat = 0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    uint32_t m_nStride = 0;
    size_t m_nImageSize = 0;
    BITMAPINFOHEADER m_header{};
    RowConverter m_fnConvert = nullptr;
    CJpegDecoder m_jpeg;
    std::vector<CMappedBuffer> m_aBuffers;
    bool m_bStreaming = false;
    bool m_bReadMode = false;
    std::vector<uint8_t> m_aReadBuffer;
};

// Opens path and checks that it is a webcam node; caps receives its device caps.
CUniqueFd OpenCaptureNode(IV4l2Calls& calls, const std::string& path, v4l2_capability& cap) {
    CUniqueFd fd(calls, calls.Open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid()) {
        return {};
    }
    cap = {};
    if (V4l2Ioctl(calls, fd.Get(), VIDIOC_QUERYCAP, &cap) != 0 || !IsCaptureNode(DeviceCaps(cap))) {
        return {};
    }
    return fd;
}

} // namespace

IV4l2Calls& IV4l2Calls::LibV4l2() {
    static CLibV4l2Calls calls;
    return calls;
}

int V4l2Ioctl(IV4l2Calls& calls, int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = calls.Ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result == -1 ? -errno : 0;
}

CMappedBuffer& CMappedBuffer::operator=(CMappedBuffer&& other) noexcept {
    if (this != &other) {
        Reset();
        m_pCalls = other.m_pCalls;
        m_pAddress = other.m_pAddress;
        m_nLength = other.m_nLength;
        other.m_pAddress = nullptr;
        other.m_nLength = 0;
    }
    return *this;
}

void CMappedBuffer::Reset() {
    if (m_pAddress != nullptr && m_pCalls != nullptr) {
        m_pCalls->Munmap(m_pAddress, m_nLength);
    }
    m_pAddress = nullptr;
    m_nLength = 0;
}

CV4l2Driver::CV4l2Driver(std::string path, IV4l2Calls& calls)
    : m_sPath(std::move(path)), m_calls(calls) {}

bool CV4l2Driver::Describe(std::string& description) {
    v4l2_capability cap{};
    if (!OpenCaptureNode(m_calls, m_sPath, cap).IsValid()) {
        return false;
    }
    const char* card = reinterpret_cast<const char*>(cap.card);
    description.assign(card, strnlen(card, sizeof cap.card));
    return true;
}

std::unique_ptr<ICaptureDevice> CV4l2Driver::Open(const IClock&) {
    v4l2_capability cap{};
    CUniqueFd fd = OpenCaptureNode(m_calls, m_sPath, cap);
    if (!fd.IsValid()) {
        return nullptr;
    }
    auto device = std::make_unique<CV4l2Device>(m_calls, std::move(fd), DeviceCaps(cap));
    if (!device->Init()) {
        return nullptr;
    }
    return device;
}

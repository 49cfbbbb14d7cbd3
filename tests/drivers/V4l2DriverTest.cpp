#include "drivers/V4l2Driver.h"

#include "capture/FrameGrabber.h"
#include "capture/VideoSourceTable.h"
#include "platform/FrameFormat.h"
#include "platform/StandardErrorSink.h"
#include "tests/DiagnosticLog.h"
#include "tests/support/DeviceGrab.h"
#include "tests/support/FakeCaptureDriver.h"
#include "tests/support/NextPictures.h"
#include "tests/support/SteppedClock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <map>
#include <optional>
#include <sys/mman.h>
#include <thread>
#include <turbojpeg.h>

namespace {

using namespace std::chrono_literals;

// A webcam played by a script: its capabilities, formats and sizes, the pictures it
// produces (top and bottom rows red for RGB formats, white for YUYV, the rest black) and
// the errors it answers.
// A JPEG of width x height, red over its top half and blue below, 4:2:2 as webcams send.
std::vector<uint8_t> HalvesJpeg(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            rgb[(size_t(y) * width + x) * 3 + (y < height / 2 ? 0 : 2)] = 255;
        }
    }
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    constexpr int Quality = 90;
    tjCompress2(encoder, rgb.data(), int(width), 0, int(height), TJPF_RGB, &jpeg, &size, TJSAMP_422,
                Quality, 0);
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

class CScriptedV4l2 final : public IV4l2Calls {
public:
    static constexpr int Fd = 42;

    // Script.
    uint32_t m_nCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::string m_sCard = "Scripted cam";
    std::vector<uint32_t> m_aFormats = {V4L2_PIX_FMT_YUYV};
    std::vector<uint32_t> m_aEmulated; // formats listed as libv4l2's conversions
    std::vector<std::pair<uint32_t, uint32_t>> m_aSizes = {{160, 120}, {320, 240}, {640, 480}};
    bool m_bSizeList = true;
    std::optional<v4l2_frmsize_stepwise> m_range; // answered instead of the list when set
    bool m_bMmap = true;
    bool m_bPollTimesOut = false;
    std::vector<int> m_aPollTimeouts;
    int m_nOpenErrno = 0;
    int m_nFramesBeforeGone = -1;
    uint32_t m_nRowPadding = 16;
    uint32_t m_nClaimedSizeImage = 0; // a sizeimage the driver reports instead of the real one
    std::map<unsigned long, std::deque<int>> m_aErrors; // errno answers per request, 0 = none
    // The time of capture a dequeued buffer carries, and its kind of clock.
    timeval m_timestamp{};
    uint32_t m_nTimestampFlags = V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN;

    // State.
    int m_nOpenFds = 0;
    std::atomic<int> m_nOpenAttempts{0}; // counted from the capture thread, read by the test
    int m_nGrabsWhileGone = 0;           // pictures asked for after the device had gone
    int m_nMapped = 0;
    int m_nIoctls = 0;
    int m_nDelivered = 0;
    size_t m_nLargestRead = 0;
    bool m_bGone = false;
    v4l2_pix_format m_pix{};

    CScriptedV4l2() { Apply(640, 480, m_aFormats[0]); }

    int Open(const char*, int) override {
        ++m_nOpenAttempts;
        if (m_nOpenErrno != 0) {
            errno = m_nOpenErrno;
            return -1;
        }
        ++m_nOpenFds;
        return Fd;
    }
    int Close(int) override {
        --m_nOpenFds;
        return 0;
    }
    void* Mmap(size_t length, int, off_t offset) override {
        const size_t index = static_cast<size_t>(offset) >> 20;
        if (index >= m_aBuffers.size() || length != m_aBuffers[index].size()) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        ++m_nMapped;
        return m_aBuffers[index].data();
    }
    int Munmap(void*, size_t) override {
        --m_nMapped;
        return 0;
    }
    ssize_t Read(int, void* buffer, size_t size) override {
        if (m_bGone || m_bMmap) {
            errno = m_bGone ? ENODEV : EINVAL;
            return -1;
        }
        if (m_nReady == 0) {
            errno = EAGAIN;
            return -1;
        }
        --m_nReady;
        m_nLargestRead = std::max(m_nLargestRead, size);
        std::vector<uint8_t> picture(size_t(m_pix.bytesperline) * m_pix.height);
        if (m_pix.pixelformat == V4L2_PIX_FMT_MJPEG) {
            picture.resize(m_pix.sizeimage);
        }
        picture.resize(Fill(picture));
        const size_t n = std::min(size, picture.size());
        std::memcpy(buffer, picture.data(), n);
        return static_cast<ssize_t>(n);
    }
    int Poll(int, int timeoutMs) override {
        m_aPollTimeouts.push_back(timeoutMs);
        if (m_bGone) {
            ++m_nGrabsWhileGone;
            errno = ENODEV;
            return -1;
        }
        if (m_bPollTimesOut) {
            return 0;
        }
        ++m_nReady;
        return 1;
    }

    int Ioctl(int fd, unsigned long request, void* arg) override {
        ++m_nIoctls;
        auto& queued = m_aErrors[request];
        if (!queued.empty()) {
            const int error = queued.front();
            queued.pop_front();
            if (error != 0) {
                return Fail(error);
            }
        }
        if (fd != Fd) {
            return Fail(EBADF);
        }
        if (m_bGone) {
            return Fail(ENODEV);
        }
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            cap->capabilities = m_nCaps | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = m_nCaps;
            std::memcpy(cap->card, m_sCard.c_str(), std::min(m_sCard.size(), sizeof cap->card - 1));
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* description = static_cast<v4l2_fmtdesc*>(arg);
            if (description->index >= m_aFormats.size()) {
                return Fail(EINVAL);
            }
            description->pixelformat = m_aFormats[description->index];
            description->flags =
                std::count(m_aEmulated.begin(), m_aEmulated.end(), description->pixelformat) != 0
                    ? V4L2_FMT_FLAG_EMULATED
                    : 0;
            return 0;
        }
        case VIDIOC_G_FMT:
            static_cast<v4l2_format*>(arg)->fmt.pix = m_pix;
            return 0;
        case VIDIOC_S_FMT: {
            if (m_bStreaming || !m_aBuffers.empty()) {
                return Fail(EBUSY);
            }
            v4l2_pix_format& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
            // Sizes it cannot do become its first size, as drivers adjust requests.
            auto size =
                std::find(m_aSizes.begin(), m_aSizes.end(), std::make_pair(pix.width, pix.height));
            if (size == m_aSizes.end()) {
                size = m_aSizes.begin();
            }
            const bool known = std::count(m_aFormats.begin(), m_aFormats.end(), pix.pixelformat);
            Apply(size->first, size->second, known ? pix.pixelformat : m_aFormats[0]);
            pix = m_pix;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* size = static_cast<v4l2_frmsizeenum*>(arg);
            if (m_range && size->index == 0) {
                size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                size->stepwise = *m_range;
                return 0;
            }
            if (!m_bSizeList || m_range || size->index >= m_aSizes.size()) {
                return Fail(EINVAL);
            }
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete = {m_aSizes[size->index].first, m_aSizes[size->index].second};
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* request = static_cast<v4l2_requestbuffers*>(arg);
            if (!m_bMmap) {
                return Fail(EINVAL);
            }
            if (m_bStreaming) {
                return Fail(EBUSY);
            }
            request->count = std::min<uint32_t>(request->count, 4);
            m_aBuffers.assign(request->count, std::vector<uint8_t>(m_pix.sizeimage));
            m_aQueue.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(arg);
            if (buffer->index >= m_aBuffers.size()) {
                return Fail(EINVAL);
            }
            buffer->length = static_cast<uint32_t>(m_aBuffers[buffer->index].size());
            buffer->m.offset = buffer->index << 20;
            return 0;
        }
        case VIDIOC_QBUF:
            m_aQueue.push_back(static_cast<v4l2_buffer*>(arg)->index);
            return 0;
        case VIDIOC_DQBUF: {
            if (!m_bStreaming) {
                return Fail(EINVAL);
            }
            m_nGrabsWhileGone += m_bGone ? 1 : 0;
            if (m_nDelivered == m_nFramesBeforeGone) {
                m_bGone = true;
                return Fail(ENODEV);
            }
            if (m_aQueue.empty() || m_nReady == 0) {
                return Fail(EAGAIN);
            }
            --m_nReady;
            auto* buffer = static_cast<v4l2_buffer*>(arg);
            buffer->index = m_aQueue.front();
            m_aQueue.pop_front();
            buffer->bytesused = Fill(m_aBuffers[buffer->index]);
            buffer->timestamp = m_timestamp;
            buffer->flags = m_nTimestampFlags;
            ++m_nDelivered;
            return 0;
        }
        case VIDIOC_STREAMON:
            if (m_aBuffers.empty()) {
                return Fail(EINVAL);
            }
            m_bStreaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            m_bStreaming = false;
            m_aQueue.clear();
            return 0;
        default:
            return Fail(ENOTTY);
        }
    }

private:
    static int Fail(int error) {
        errno = error;
        return -1;
    }

    // Rows carry padding, so a stride computed from the width goes wrong.
    void Apply(uint32_t width, uint32_t height, uint32_t pixelFormat) {
        m_pix.width = width;
        m_pix.height = height;
        m_pix.pixelformat = pixelFormat;
        const bool jpeg = pixelFormat == V4L2_PIX_FMT_MJPEG;
        m_pix.bytesperline =
            jpeg ? 0 : width * (pixelFormat == V4L2_PIX_FMT_YUYV ? 2 : 3) + m_nRowPadding;
        m_pix.sizeimage = m_nClaimedSizeImage != 0 ? m_nClaimedSizeImage
                          : jpeg                   ? width * height * 3
                                                   : m_pix.bytesperline * height;
    }

    // The picture's bytes: its first and last rows bright, the rest dark; an MJPEG
    // picture is red over its top half, blue below. Answers the bytes used.
    uint32_t Fill(std::vector<uint8_t>& picture) const {
        if (m_pix.pixelformat == V4L2_PIX_FMT_MJPEG) {
            const std::vector<uint8_t> jpeg = HalvesJpeg(m_pix.width, m_pix.height);
            std::copy(jpeg.begin(), jpeg.begin() + std::min(jpeg.size(), picture.size()),
                      picture.begin());
            return static_cast<uint32_t>(std::min(jpeg.size(), picture.size()));
        }
        std::fill(picture.begin(), picture.end(), uint8_t{0});
        for (uint32_t y = 0; y < m_pix.height; ++y) {
            uint8_t* row = picture.data() + y * m_pix.bytesperline;
            // YUYV comes in pixel pairs, the last one whole even for an odd width.
            const bool yuyv = m_pix.pixelformat == V4L2_PIX_FMT_YUYV;
            for (uint32_t x = 0; x < (yuyv ? (m_pix.width + 1) / 2 * 2 : m_pix.width); ++x) {
                const bool top = y == 0 || y + 1 == m_pix.height;
                if (yuyv) {
                    row[2 * x] = top ? 235 : 16;
                    row[2 * x + 1] = 128;
                } else {
                    const bool bgr = m_pix.pixelformat == V4L2_PIX_FMT_BGR24;
                    row[3 * x + (bgr ? 2 : 0)] = top ? 255 : 0;
                }
            }
        }
        return static_cast<uint32_t>(picture.size());
    }

    std::vector<std::vector<uint8_t>> m_aBuffers;
    std::deque<uint32_t> m_aQueue;
    bool m_bStreaming = false;
    int m_nReady = 0;
};

int SetFormat(ICaptureDevice& device, int width, int height, int bits, uint32_t compression = 0) {
    BITMAPINFOHEADER header = MakeFrameHeader(width, height, bits);
    header.biCompression = compression;
    return device.SetFormat(&header, sizeof header);
}

BITMAPINFOHEADER FormatOf(ICaptureDevice& device) {
    BITMAPINFOHEADER header{};
    device.GetFormat(&header, sizeof header);
    return header;
}

class V4l2DriverTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Every descriptor and mapping is released whatever the path taken.
        EXPECT_EQ(m_calls.m_nOpenFds, 0);
        EXPECT_EQ(m_calls.m_nMapped, 0);
    }
    CScriptedV4l2 m_calls;
    CV4l2Driver m_driver{"/dev/video0", m_calls};
    CSteppedClock m_clock;
};

TEST_F(V4l2DriverTest, DescribesWebcamNodesOnly) {
    struct Case {
        uint32_t caps;
        int openErrno;
        bool present;
    };
    const uint32_t webcam = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    const Case cases[] = {{webcam, 0, true},
                          {webcam | V4L2_CAP_META_CAPTURE, 0, false},
                          {V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, 0, false},
                          {V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, 0, false},
                          {V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING, 0, false},
                          {webcam, ENOENT, false}};
    for (const Case& c : cases) {
        m_calls.m_nCaps = c.caps;
        m_calls.m_nOpenErrno = c.openErrno;
        std::string description;
        EXPECT_EQ(m_driver.Describe(description), c.present) << std::hex << c.caps;
        EXPECT_EQ(description, c.present ? "Scripted cam" : "");
        EXPECT_EQ(m_driver.Open(m_clock) != nullptr, c.present) << std::hex << c.caps;
    }
}

TEST_F(V4l2DriverTest, NegotiatesSizesAndReadsBackWhatWasApplied) {
    auto device = m_driver.Open(m_clock);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(FormatOf(*device).biWidth, 640); // the device's own size, at 24 bits
    EXPECT_EQ(FormatOf(*device).biBitCount, 24);
    for (int width : {160, 320, 640}) {
        for (int bits : {16, 24}) {
            ASSERT_EQ(SetFormat(*device, width, width * 3 / 4, bits), 1) << width << "x" << bits;
            EXPECT_EQ(FormatOf(*device).biWidth, width);
            EXPECT_EQ(FormatOf(*device).biBitCount, bits);
            EXPECT_EQ(m_calls.m_pix.width, static_cast<uint32_t>(width));
        }
    }
    EXPECT_EQ(SetFormat(*device, 800, 600, 24), 0); // not among the listed sizes
    EXPECT_EQ(SetFormat(*device, 320, 240, 8), 0);
    EXPECT_EQ(SetFormat(*device, 320, 240, 24, 1), 0);
    // Without a size list the driver's adjusted answer decides, and a refusal puts the
    // previous format back.
    m_calls.m_bSizeList = false;
    EXPECT_EQ(SetFormat(*device, 800, 600, 24), 0);
    EXPECT_EQ(m_calls.m_pix.width, 640u);
    EXPECT_EQ(FormatOf(*device).biWidth, 640);
    EXPECT_EQ(FormatOf(*device).biBitCount, 24);
}

TEST_F(V4l2DriverTest, DeliversBottomRowFirstPackedInOnePass) {
    struct Case {
        uint32_t pixelFormat;
        int bits;
        uint32_t edge; // pixels of the top and bottom rows: 0xRRGGBB, or the x555 word
    };
    const Case cases[] = {{V4L2_PIX_FMT_YUYV, 24, 0xFFFFFF},  {V4L2_PIX_FMT_YUYV, 16, 0x7FFF},
                          {V4L2_PIX_FMT_BGR24, 24, 0xFF0000}, {V4L2_PIX_FMT_BGR24, 16, 0x7C00},
                          {V4L2_PIX_FMT_RGB24, 24, 0xFF0000}, {V4L2_PIX_FMT_RGB24, 16, 0x7C00}};
    for (const Case& c : cases) {
        // Compressed formats come first in the list: a convertible one is picked.
        m_calls.m_aFormats = {V4L2_PIX_FMT_MJPEG, c.pixelFormat};
        auto device = m_driver.Open(m_clock);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(SetFormat(*device, 320, 240, c.bits), 1);
        EXPECT_EQ(m_calls.m_pix.pixelformat, c.pixelFormat);
        const std::optional<SDevicePicture> grabbed = GrabPicture(*device);
        const uint8_t* picture = grabbed ? grabbed->pixels.Data() : nullptr;
        const size_t bytes = grabbed ? grabbed->pixels.Size() : 0;
        ASSERT_NE(picture, nullptr);
        const int bpp = c.bits / 8;
        ASSERT_EQ(bytes, 320u * 240u * bpp);
        const size_t row = 320 * bpp;
        for (size_t offset : {size_t{0}, row - bpp, 239 * row, 240 * row - bpp}) {
            const uint8_t* p = picture + offset;
            const uint32_t value =
                c.bits == 24 ? (p[2] << 16 | p[1] << 8 | p[0]) : (p[1] << 8 | p[0]);
            EXPECT_EQ(value, c.edge)
                << std::hex << c.pixelFormat << " " << c.bits << " at " << std::dec << offset;
        }
        EXPECT_TRUE(
            std::all_of(picture + row, picture + 239 * row, [](uint8_t b) { return b == 0; }))
            << std::hex << c.pixelFormat << " " << c.bits;
    }
}

TEST_F(V4l2DriverTest, OnlyUnknownCompressedFormatsCannotBeOpened) {
    m_calls.m_aFormats = {V4L2_PIX_FMT_H264};
    EXPECT_EQ(m_driver.Open(m_clock), nullptr);
}

// A webcam that sends MJPEG only: libv4l2 lists BGR24 as its conversion, but the camera's
// MJPEG is decoded straight into the Frame layout; a camera sending BGR24 itself keeps it.
TEST_F(V4l2DriverTest, MjpegWebcamIsDecodedIntoTheFrameLayout) {
    m_calls.m_aFormats = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_BGR24};
    m_calls.m_aEmulated = {V4L2_PIX_FMT_BGR24};
    auto device = m_driver.Open(m_clock);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(m_calls.m_pix.pixelformat, uint32_t{V4L2_PIX_FMT_MJPEG});
    for (int bits : {24, 16}) {
        ASSERT_EQ(SetFormat(*device, 320, 240, bits), 1) << bits;
        const std::optional<SDevicePicture> grabbed = GrabPicture(*device);
        const uint8_t* picture = grabbed ? grabbed->pixels.Data() : nullptr;
        const size_t bytes = grabbed ? grabbed->pixels.Size() : 0;
        ASSERT_NE(picture, nullptr) << bits;
        ASSERT_EQ(bytes, 320u * 240u * uint32_t(bits / 8));
        // Bottom row first: blue, then the top row red (JPEG is near, not exact).
        const uint8_t* bottom = picture;
        const uint8_t* top = picture + size_t(239) * 320 * size_t(bits / 8);
        if (bits == 24) {
            EXPECT_GT(bottom[0], 200);
            EXPECT_LT(bottom[2], 50);
            EXPECT_GT(top[2], 200);
            EXPECT_LT(top[0], 50);
        } else {
            const int bottomWord = bottom[0] | bottom[1] << 8;
            const int topWord = top[0] | top[1] << 8;
            EXPECT_GT(bottomWord & 0x1F, 25);
            EXPECT_GT(topWord >> 10 & 0x1F, 25);
        }
    }
    device.reset(); // its buffers keep the scripted device busy
    m_calls.m_aEmulated.clear();
    auto native = m_driver.Open(m_clock);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(m_calls.m_pix.pixelformat, uint32_t{V4L2_PIX_FMT_BGR24});
}

TEST_F(V4l2DriverTest, PresentSizeNotOfferedOpensAtACandidateSize) {
    m_calls.m_aSizes = {{320, 240}}; // the device was left at 640 x 480
    auto device = m_driver.Open(m_clock);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(FormatOf(*device).biWidth, 320);
    EXPECT_EQ(FormatOf(*device).biHeight, 240);
}

// The sizes a webcam names: its list as it is, or from a range the usual sizes on its steps.
TEST_F(V4l2DriverTest, DeviceNamesItsOwnSizes) {
    m_calls.m_aSizes = {{640, 480}, {1280, 720}, {1920, 1080}, {320, 240}};
    auto device = m_driver.Open(m_clock);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->FrameSizes(),
              (std::vector<SFrameSize>{{640, 480}, {1280, 720}, {1920, 1080}, {320, 240}}));
    m_calls.m_range = v4l2_frmsize_stepwise{160, 1280, 16, 120, 720, 8};
    EXPECT_EQ(device->FrameSizes(),
              (std::vector<SFrameSize>{{800, 600}, {1024, 576}, {1280, 720}}));
    m_calls.m_range.reset();
    m_calls.m_bSizeList = false;
    EXPECT_TRUE(device->FrameSizes().empty());
}

TEST_F(V4l2DriverTest, HighDefinitionSizeBecomesTheCurrentFormatThroughTheTable) {
    m_calls.m_aSizes = {{640, 480}, {320, 240}, {160, 120}, {1280, 720}};
    CScopedCaptureDrivers drivers({std::make_shared<CV4l2Driver>("/dev/video0", m_calls)});
    const CStandardErrorSink sink;
    CVideoSourceTable table(m_clock, sink);
    table.ProbeFormats();
    ASSERT_EQ(table.SourceCount(), 1);
    EXPECT_EQ(table.Formats(0).size(), 8u);
    EXPECT_EQ(table.CurrentFormat(0), (SVideoFormat{1280, 720, 24, 0}));
    ASSERT_TRUE(TakeNextPictures(table));
    const FramePtr frame = table.LatestFrame(0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Info().biWidth, 1280);
    EXPECT_EQ(frame->BitsSize(), 1280u * 720u * 3u);
}

TEST_F(V4l2DriverTest, OddWidthYuyvIsReadInWholePairs) {
    // The last pixel of a row of odd width is read with its whole pixel pair: a stride
    // without room for it is refused rather than read past the buffer.
    struct Case {
        uint32_t padding;
        int accepted;
    };
    for (const Case& c : {Case{0, 0}, Case{2, 1}}) {
        m_calls.m_aSizes = {{640, 480}, {5, 3}};
        auto device = m_driver.Open(m_clock);
        ASSERT_NE(device, nullptr);
        m_calls.m_nRowPadding = c.padding;
        ASSERT_EQ(SetFormat(*device, 5, 3, 24), c.accepted) << c.padding;
        const std::optional<SDevicePicture> grabbed = GrabPicture(*device);
        const uint8_t* picture = grabbed ? grabbed->pixels.Data() : nullptr;
        const size_t bytes = grabbed ? grabbed->pixels.Size() : 0;
        if (c.accepted == 1) {
            ASSERT_NE(picture, nullptr);
            ASSERT_EQ(bytes, 5u * 3u * 3u);
            EXPECT_EQ(picture[44], 0xFF); // the top row's last pixel, white
        }
        m_calls.m_nRowPadding = 16;
    }
}

TEST_F(V4l2DriverTest, InterruptionsRetriedOtherErrorsReturned) {
    int arg = 0;
    m_calls.m_aErrors[VIDIOC_STREAMON] = {EINTR, EINTR, EBUSY};
    EXPECT_EQ(V4l2Ioctl(m_calls, CScriptedV4l2::Fd, VIDIOC_STREAMON, &arg), -EBUSY);
    EXPECT_EQ(m_calls.m_nIoctls, 3);

    auto device = m_driver.Open(m_clock);
    ASSERT_NE(device, nullptr);
    m_calls.m_aErrors[VIDIOC_DQBUF] = {EINTR};
    EXPECT_TRUE(GrabPicture(*device));
}

TEST_F(V4l2DriverTest, BusyDeviceRefusesAndRecovers) {
    auto device = m_driver.Open(m_clock);
    ASSERT_NE(device, nullptr);
    m_calls.m_aErrors[VIDIOC_S_FMT] = {EBUSY};
    EXPECT_EQ(SetFormat(*device, 320, 240, 24), 0);
    EXPECT_EQ(FormatOf(*device).biWidth, 640);

    m_calls.m_aErrors[VIDIOC_REQBUFS] = {EBUSY};
    EXPECT_FALSE(GrabPicture(*device));
    // A set-up that fails half-way unmaps what it mapped.
    m_calls.m_aErrors[VIDIOC_QBUF] = {0, 0, EIO};
    EXPECT_FALSE(GrabPicture(*device));
    EXPECT_EQ(m_calls.m_nMapped, 0);
    EXPECT_TRUE(GrabPicture(*device));
    EXPECT_EQ(m_calls.m_nMapped, 4);
    // A format change while streaming stops it first.
    EXPECT_EQ(SetFormat(*device, 160, 120, 16), 1);
    EXPECT_EQ(m_calls.m_nMapped, 0);
    const std::optional<SDevicePicture> grabbed = GrabPicture(*device);
    ASSERT_TRUE(grabbed);
    EXPECT_EQ(grabbed->pixels.Size(), 160u * 120u * 2u);
}

TEST_F(V4l2DriverTest, NoPictureInTimeDeliversNothing) {
    auto device = m_driver.Open(m_clock);
    ASSERT_NE(device, nullptr);
    m_calls.m_bPollTimesOut = true; // EAGAIN, then the wait times out
    EXPECT_FALSE(GrabPicture(*device));
    // Each grab waits on its own capture thread, stalled camera or not.
    EXPECT_FALSE(GrabPicture(*device));
    m_calls.m_bPollTimesOut = false;
    EXPECT_TRUE(GrabPicture(*device));
    EXPECT_EQ(m_calls.m_aPollTimeouts,
              (std::vector<int>{V4l2GrabTimeoutMs, V4l2GrabTimeoutMs, V4l2GrabTimeoutMs}));
}

// A huge sizeimage (some drivers report gigabytes) does not size the read buffer: it holds
// the rows the format describes.
TEST_F(V4l2DriverTest, ReadFallbackWithoutStreamingBuffers) {
    m_calls.m_bMmap = false;
    m_calls.m_nCaps |= V4L2_CAP_READWRITE;
    for (const uint32_t claimed : {0u, 0xFFFFFFF0u}) {
        m_calls.m_nClaimedSizeImage = claimed;
        auto device = m_driver.Open(m_clock);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(SetFormat(*device, 160, 120, 24), 1);
        const std::optional<SDevicePicture> grabbed = GrabPicture(*device);
        const uint8_t* picture = grabbed ? grabbed->pixels.Data() : nullptr;
        const size_t bytes = grabbed ? grabbed->pixels.Size() : 0;
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(bytes, 160u * 120u * 3u);
        EXPECT_EQ(picture[119 * 160 * 3], 0xFF);
        EXPECT_EQ(m_calls.m_nMapped, 0);
        EXPECT_EQ(m_calls.m_nLargestRead, size_t(m_calls.m_pix.bytesperline) * 120) << claimed;
    }
}

// A buffer's time of capture is told when the driver stamps it on the monotonic clock; with
// another clock, none, or pictures read without buffers the device tells no time.
TEST_F(V4l2DriverTest, TimeOfCaptureOnlyFromTheMonotonicClock) {
    struct Case {
        uint32_t flags;
        bool bStreaming;
        bool bTold;
    };
    const Case cases[] = {{V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, true, true},
                          {V4L2_BUF_FLAG_TIMESTAMP_COPY, true, false},
                          {V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN, true, false},
                          {V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, false, false}};
    m_calls.m_timestamp = {12, 345678};
    m_calls.m_nCaps |= V4L2_CAP_READWRITE;
    for (const Case& c : cases) {
        m_calls.m_nTimestampFlags = c.flags;
        m_calls.m_bMmap = c.bStreaming;
        auto device = m_driver.Open(m_clock);
        ASSERT_NE(device, nullptr);
        const std::optional<SDevicePicture> picture = GrabPicture(*device);
        ASSERT_TRUE(picture) << c.flags;
        EXPECT_EQ(picture->captured, c.bTold ? std::chrono::steady_clock::time_point(12345678us)
                                             : std::chrono::steady_clock::time_point{})
            << c.flags << " " << c.bStreaming;
    }
}

// An unplugged webcam is reported as gone, and only opening it again is tried.
TEST_F(V4l2DriverTest, VanishedDeviceDeliversNothingThroughTheTable) {
    m_calls.m_timestamp = {5, 250000};
    m_calls.m_nTimestampFlags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    {
        CScopedCaptureDrivers drivers({std::make_shared<CV4l2Driver>("/dev/video0", m_calls)});
        CDiagnosticLog log;
        CVideoSourceTable table(m_clock, log);
        table.ProbeFormats();
        ASSERT_EQ(table.SourceCount(), 1);
        EXPECT_EQ(table.DriverName(0), "Scripted cam");
        EXPECT_EQ(table.Formats(0).size(), 6u);
        EXPECT_EQ(table.CurrentFormat(0).nWidth, 640);
        EXPECT_EQ(table.CurrentFormat(0).nBitCount, 24);
        ASSERT_TRUE(TakeNextPictures(table));
        const FramePtr first = table.LatestFrame(0);
        ASSERT_NE(first, nullptr);
        // The frame carries the webcam's own time of capture.
        ASSERT_EQ(first->CaptureTime(), std::chrono::steady_clock::time_point(5250ms));
        EXPECT_EQ(first->Bits()[479 * 640 * 3], 0xFF);

        // The device goes at its next picture and does not open again; the capture thread
        // tries to open it a few times.
        m_calls.m_nFramesBeforeGone = m_calls.m_nDelivered;
        m_calls.m_nOpenErrno = ENODEV;
        m_clock.Step(CFrameGrabber::GrabIntervalMs + 1); // past the grab throttle
        const int opens = m_calls.m_nOpenAttempts;
        SCaptureTiming timing;
        timing.retry = std::chrono::milliseconds(5);
        table.StartCapture(timing);
        // Three retry periods, each once the capture thread and the hot-plug scan wait.
        constexpr size_t Threads = 2;
        ASSERT_TRUE(m_clock.Advance(3 * timing.retry.count(), timing.retry.count(), Threads));
        table.StopCapture();
        EXPECT_GE(m_calls.m_nOpenAttempts, opens + 3);
        EXPECT_EQ(m_calls.m_nGrabsWhileGone, 0); // nothing more is asked of a vanished device
        EXPECT_EQ(log.Count("the device has gone"), 1u) << log.Joined();
        EXPECT_EQ(table.LatestFrame(0), first); // the last picture stays
        table.SetCurrentFormat(0, {320, 240, 24, 0});
        table.ApplyCurrentFormat(0);
        EXPECT_EQ(table.CurrentFormat(0).nWidth, 640);
    }
}

} // namespace

#include "capture/FrameGrabber.h"
#include "capture/VideoSourceTable.h"
#include "drivers/CaptureDriver.h"
#include "drivers/VirtualDrivers.h"
#include "platform/FrameFormat.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"

#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <turbojpeg.h>
#include <vector>

namespace {

constexpr auto FrameWait = std::chrono::seconds(5);

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A clock whose monotonic time moves 21 ms per reading, so that no grab is throttled.
class CHurriedClock : public CSystemClock {
public:
    int64_t MonotonicMs() const override { return m_nNow += 21; }

private:
    mutable int64_t m_nNow = 1000;
};

// One grab of the pattern driver through the frame grabber on the calling thread: the
// driver draws its next picture into a recycled frame, which is published.
void BM_PatternGrab(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    InstallCaptureDrivers({std::make_shared<CPatternDriver>()});
    const CHurriedClock clock;
    {
        CFrameGrabber grabber(clock);
        const BITMAPINFOHEADER header = MakeFrameHeader(width, height, 24);
        std::vector<uint8_t> format(sizeof header);
        std::memcpy(format.data(), &header, sizeof header);
        if (!grabber.Create(0, 100) || grabber.SetFormat(format) != 1) {
            state.SkipWithError("pattern driver did not take the format");
        } else {
            for (auto _ : state) {
                if (grabber.Grab() != EGrabResult::Published) {
                    state.SkipWithError("no picture arrived");
                    break;
                }
                benchmark::DoNotOptimize(grabber.Latest());
            }
            state.counters["fps"] =
                benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
        }
    }
    RestoreDefaultCaptureDrivers();
}
BENCHMARK(BM_PatternGrab)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// The pattern source as the program runs it: its own capture thread draws a picture every
// 100 ms and publishes it into the row's slot; the reader takes every frame from the slot.
// Reported: the whole process's CPU per frame and as a share of one core.
void BM_PatternThreadAndSlot(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    InstallCaptureDrivers({std::make_shared<CPatternDriver>(SFrameSize{width, height})});
    {
        const CSystemClock clock;
        const CStandardErrorSink diagnostics;
        CVideoSourceTable table(clock, diagnostics);
        table.ProbeFormats();
        table.StartCapture();
        FramePtr frame = table.WaitFrame(0, 0, FrameWait);
        const double cpuStart = ProcessCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        for (auto _ : state) {
            frame = frame ? table.WaitFrame(0, frame->Serial(), FrameWait) : nullptr;
            if (!frame || frame->Info().biWidth != width) {
                state.SkipWithError("no frame of the size asked for");
                break;
            }
        }
        const double cpu = ProcessCpuSeconds() - cpuStart;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double frames = double(state.iterations());
        state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / frames;
        state.counters["core_percent"] = 100.0 * cpu / wall;
        state.counters["fps"] = frames / wall;
    }
    RestoreDefaultCaptureDrivers();
}
BENCHMARK(BM_PatternThreadAndSlot)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

// A camera-like 4:2:2 JPEG of a pattern picture, as an MJPEG webcam sends it.
std::vector<uint8_t> CameraJpeg(int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t((x ^ y) & 0xFF);
        }
    }
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    constexpr int Quality = 85;
    tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_422, Quality,
                TJFLAG_FASTDCT);
    std::vector<uint8_t> result(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return result;
}

v4l2_format PixFormat(int width, int height, uint32_t pixelFormat, uint32_t sizeImage) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = uint32_t(width);
    format.fmt.pix.height = uint32_t(height);
    format.fmt.pix.pixelformat = pixelFormat;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.sizeimage = sizeImage;
    format.fmt.pix.bytesperline = pixelFormat == V4L2_PIX_FMT_BGR24 ? uint32_t(width) * 3 : 0;
    return format;
}

// What libv4lconvert asks of the device: a capture node that lists MJPEG only.
int MjpegCameraIoctl(void*, int, unsigned long request, void* arg) {
    if (request == VIDIOC_QUERYCAP) {
        auto* capability = static_cast<v4l2_capability*>(arg);
        *capability = {};
        capability->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        capability->device_caps = capability->capabilities;
        return 0;
    }
    if (request == VIDIOC_ENUM_FMT && static_cast<v4l2_fmtdesc*>(arg)->index == 0) {
        static_cast<v4l2_fmtdesc*>(arg)->pixelformat = V4L2_PIX_FMT_MJPEG;
        return 0;
    }
    errno = EINVAL;
    return -1;
}

// One MJPEG picture to BGR24 as libv4l2 converts it for a webcam that sends only MJPEG.
void BM_MjpegByLibv4l2(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    std::vector<uint8_t> jpeg = CameraJpeg(width, height);
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    libv4l_dev_ops camera{};
    camera.ioctl = MjpegCameraIoctl;
    v4lconvert_data* convert = v4lconvert_create_with_dev_ops(-1, nullptr, &camera);
    const v4l2_format source = PixFormat(width, height, V4L2_PIX_FMT_MJPEG, uint32_t(jpeg.size()));
    const v4l2_format target = PixFormat(width, height, V4L2_PIX_FMT_BGR24, uint32_t(bgr.size()));
    for (auto _ : state) {
        if (convert == nullptr ||
            v4lconvert_convert(convert, &source, &target, jpeg.data(), int(jpeg.size()), bgr.data(),
                               int(bgr.size())) < 0) {
            state.SkipWithError("libv4lconvert did not convert the picture");
            break;
        }
        benchmark::ClobberMemory();
    }
    if (convert != nullptr) {
        v4lconvert_destroy(convert);
    }
}
BENCHMARK(BM_MjpegByLibv4l2)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// The same picture decoded by libjpeg-turbo straight into BGR, bottom row first (the
// Frame layout, which libv4l2's top-down picture still has to be turned into).
void BM_MjpegByTurbojpeg(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    std::vector<uint8_t> jpeg = CameraJpeg(width, height);
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    tjhandle decoder = tjInitDecompress();
    for (auto _ : state) {
        if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), bgr.data(), width, 0, height, TJPF_BGR,
                          TJFLAG_BOTTOMUP | TJFLAG_FASTDCT) != 0) {
            state.SkipWithError("turbojpeg did not decode the picture");
            break;
        }
        benchmark::ClobberMemory();
    }
    tjDestroy(decoder);
}
BENCHMARK(BM_MjpegByTurbojpeg)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

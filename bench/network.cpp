#include "capture/VideoSourceTable.h"
#include "drivers/NetworkDriver.h"
#include "platform/Diagnostics.h"
#include "platform/Platform.h"

#include "platform/DiagnosticSink.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "tests/PythonServer.h"
#include "tests/TempDir.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// CPU time per 1920 x 1080 H.264 picture delivered in the Frame layout by the network
// driver (alone, and as the program takes it: through the source table's capture thread
// into published frames), against the ffmpeg program decoding the same RTSP stream
// single-threaded to BGR24, both in every iteration so machine load cannot skew the ratio.

namespace {

constexpr int ClipSeconds = 8;
constexpr int ClipFps = 25;
constexpr int ClipFrames = ClipSeconds * ClipFps;
constexpr const char* Ffmpeg = "/usr/bin/ffmpeg";

double CpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// Runs a program to its end; its CPU seconds, or -1 when it failed.
double ChildCpuSeconds(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return CpuSeconds(usage);
}

// Notices the end of the stream, which the device reports as a loss.
class CEndWatch : public IDiagnosticSink {
public:
    void Report(const CDiagnostic&) const override { m_bEnded = true; }
    mutable std::atomic<bool> m_bEnded{false};
};

struct CBenchStream {
    CTempDir dir;
    CPythonServer server;
    std::string strUrl;
    bool bReady = false;

    CBenchStream() {
        const std::string clip = dir.File("clip.mp4");
        const std::string size = "testsrc2=size=1920x1080:rate=" + std::to_string(ClipFps);
        if (ChildCpuSeconds({Ffmpeg,     "-loglevel",
                             "error",    "-nostdin",
                             "-f",       "lavfi",
                             "-i",       size,
                             "-t",       std::to_string(ClipSeconds),
                             "-c:v",     "libx264",
                             "-preset",  "veryfast",
                             "-bf",      "0",
                             "-g",       std::to_string(ClipFps),
                             "-pix_fmt", "yuv420p",
                             clip}) < 0) {
            return;
        }
        server.Start("rtsp_server.py", {"0", "mp4", clip, std::to_string(ClipFps)});
        strUrl = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/stream";
        bReady = server.State() == CPythonServer::Status::Running;
    }
};

// The driver's whole run over the clip: CPU seconds and pictures delivered.
double DriverRun(const std::string& url, int& pictures) {
    CEndWatch watch;
    CNetworkSource source;
    source.strUrl = url;
    CNetworkDriver driver(source, watch);
    const CSystemClock clock;
    const double start = OwnCpuSeconds();
    std::unique_ptr<ICaptureDevice> device = driver.Open(clock);
    pictures = 0;
    // Each grab waits for the next picture, so none is missed; its buffer goes back to the
    // device with the next grab, as the program's do.
    SDevicePicture picture;
    while (!watch.m_bEnded) {
        pictures += device->GrabFrame(picture) ? 1 : 0;
    }
    device.reset();
    return OwnCpuSeconds() - start;
}

// The program's whole road over the clip: the source table opens the camera as its
// network row, the row's capture thread publishes every picture as a frame, a reader
// takes each one. CPU seconds of the process and frames taken.
double TableRun(const std::string& url, int& pictures) {
    CEndWatch watch;
    CNetworkSource source;
    source.strUrl = url;
    std::vector<std::shared_ptr<ICaptureDriver>> drivers(MaxCaptureDrivers);
    drivers.push_back(std::make_shared<CNetworkDriver>(source, watch));
    InstallCaptureDrivers(std::move(drivers));
    const double start = OwnCpuSeconds();
    pictures = 0;
    {
        const CSystemClock clock;
        const CStandardErrorSink diagnostics; // the table's own reports
        CVideoSourceTable table(clock, diagnostics);
        table.ProbeFormats();
        table.StartCapture();
        uint64_t serial = 0;
        while (!watch.m_bEnded) {
            const FramePtr frame = table.WaitFrame(0, serial, std::chrono::milliseconds(100));
            if (frame != nullptr) {
                serial = frame->Serial();
                ++pictures;
            }
        }
    }
    const double seconds = OwnCpuSeconds() - start;
    RestoreDefaultCaptureDrivers();
    return seconds;
}

using RunFunction = double (*)(const std::string&, int&);

void RunVersusFfmpeg(benchmark::State& state, RunFunction run) {
    CBenchStream stream;
    if (!stream.bReady) {
        state.SkipWithError("ffmpeg with libx264 or the RTSP server is missing");
        return;
    }
    double driverSeconds = 0;
    double ffmpegSeconds = 0;
    int delivered = 0;
    for (auto _ : state) {
        int pictures = 0;
        driverSeconds += run(stream.strUrl, pictures);
        delivered += pictures;
        const double ffmpeg = ChildCpuSeconds({Ffmpeg, "-loglevel", "error", "-nostdin", "-threads",
                                               "1", "-rtsp_transport", "tcp", "-i", stream.strUrl,
                                               "-pix_fmt", "bgr24", "-f", "null", "-"});
        if (ffmpeg < 0 || pictures == 0) {
            state.SkipWithError("a run did not complete");
            return;
        }
        ffmpegSeconds += ffmpeg;
    }
    const double runs = double(state.iterations());
    const double driverMs = driverSeconds * 1000 / delivered;
    const double ffmpegMs = ffmpegSeconds * 1000 / (ClipFrames * runs);
    state.counters["pictures"] = delivered / runs;
    state.counters["driver_cpu_ms"] = driverMs;
    state.counters["ffmpeg_cpu_ms"] = ffmpegMs;
    state.counters["ratio"] = driverMs / ffmpegMs;
}

void BM_NetworkH264FullHdVersusFfmpeg(benchmark::State& state) {
    RunVersusFfmpeg(state, DriverRun);
}
BENCHMARK(BM_NetworkH264FullHdVersusFfmpeg)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_NetworkH264FullHdThroughTheTableVersusFfmpeg(benchmark::State& state) {
    RunVersusFfmpeg(state, TableRun);
}
BENCHMARK(BM_NetworkH264FullHdThroughTheTableVersusFfmpeg)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// The cost of one event's storage step, and the converter against the reference encoder.

#include "actions/ImageStore.h"
#include "engine/CameraEngine.h"
#include "platform/Diagnostics.h"
#include "platform/FrameFormat.h"
#include "platform/Platform.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemPlatform.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int Width = 640;
constexpr int Height = 480;
constexpr const char* Quality = "85";

// A scratch directory that is the current one while the benchmarks run.
struct CBenchDirectory {
    CBenchDirectory() {
        std::string pattern = (fs::temp_directory_path() / "ombrelix-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : fs::temp_directory_path().string();
        previous = fs::current_path();
        fs::current_path(path);
    }
    ~CBenchDirectory() {
        std::error_code error;
        fs::current_path(previous, error);
        fs::remove_all(path, error);
    }
    std::string path;
    fs::path previous;
};

CBenchDirectory& Directory() {
    static CBenchDirectory directory;
    return directory;
}

// Waits (a few seconds at most) until the converter has put its output in place.
void WaitForConversion(const std::string& output) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fs::exists(output) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int RunToEnd(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One camera's image store over a 640 x 480 frame, keeping only its newest events.
struct CEventBench {
    CEventBench()
        : failures(diagnostics, "bench"), store(platform, failures, "bench"),
          info(MakeFrameHeader(Width, Height, 24)), bits(info.biSizeImage) {
        FillNewCameraDefaults(settings, Directory().path);
        settings.m_nVideoSource = 0;
        settings.m_bOnlyKeep = 1;
        settings.m_bKeepFirst = 0;
        settings.m_bKeepLast = 1;
        settings.m_nKeepCount = 2;
        for (size_t i = 0; i < bits.size(); ++i) {
            bits[i] = static_cast<uint8_t>((i * 13) ^ (i >> 11));
        }
    }
    void Event() {
        store.OnSettings(std::make_shared<const CCameraSettings>(settings));
        CEvent event;
        event.pInfo = &info;
        event.pBits = bits.data();
        store.OnEvent(event);
    }
    CStandardErrorSink diagnostics;
    CSystemPlatform platform;
    CCameraSettings settings;
    CFailureTracker failures;
    CImageStore store;
    BITMAPINFOHEADER info;
    std::vector<uint8_t> bits;
};

void BM_EventDibOnly(benchmark::State& state) {
    CEventBench bench;
    for (auto _ : state) {
        bench.Event();
    }
}
BENCHMARK(BM_EventDibOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// DIB, BMP and JPEG: places the previous JPEG, writes the converter's input, starts the
// converter and writes two files. The conversion itself runs on its own and is waited for
// outside the timing, as events come 400 ms apart.
void BM_EventDibBmpJpeg(benchmark::State& state) {
    CEventBench bench;
    bench.settings.m_bSaveBmp = 1;
    bench.settings.m_bSaveJpeg = 1;
    bench.Event();
    for (auto _ : state) {
        state.PauseTiming();
        WaitForConversion(bench.store.ConverterOutput());
        state.ResumeTiming();
        bench.Event();
    }
}
BENCHMARK(BM_EventDibBmpJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// One start of a program as the events start the converter and the user's program
// (posix_spawn, no shell, reaped by the program reaper), here /bin/true.
void BM_StartProgram(benchmark::State& state) {
    // A large heap, as the window program has: a fork would copy its page tables.
    std::vector<uint8_t> ballast(size_t(state.range(0)) << 20, 1);
    const CSystemPlatform platform;
    for (auto _ : state) {
        if (!platform.ShellOpen("/bin/true", "")) {
            state.SkipWithError("cannot start /bin/true");
            return;
        }
    }
    benchmark::DoNotOptimize(ballast.data());
}
BENCHMARK(BM_StartProgram)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();

void WriteBenchBitmap() {
    CEventBench bench;
    std::string error;
    WriteBitmapFile("temp.bmp", bench.info, bench.bits.data(), bench.info.biSizeImage, error);
}

// jcv and cjpeg converting the same bitmap, one after the other in every iteration, so a
// change of machine load between two separate benchmarks cannot skew their ratio.
double SecondsToRun(const std::vector<std::string>& arguments, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = ok && RunToEnd(arguments) == 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_JcvVersusCjpeg(benchmark::State& state) {
    WriteBenchBitmap();
    std::vector<double> ratios;
    double jcvSeconds = 0;
    double cjpegSeconds = 0;
    for (auto _ : state) {
        bool ok = true;
        const double jcv = SecondsToRun({OMBRELIX_BINARY_DIR "/bin/jcv.exe", "temp.bmp"}, ok);
        const double cjpeg = SecondsToRun(
            {"/usr/bin/cjpeg", "-quality", Quality, "-outfile", "cjpeg.jpg", "temp.bmp"}, ok);
        if (!ok) {
            state.SkipWithError("jcv.exe or cjpeg failed");
            return;
        }
        jcvSeconds += jcv;
        cjpegSeconds += cjpeg;
        ratios.push_back(jcv / cjpeg);
    }
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    const double runs = static_cast<double>(ratios.size());
    state.counters["jcv_ms"] = jcvSeconds * 1000 / runs;
    state.counters["cjpeg_ms"] = cjpegSeconds * 1000 / runs;
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_JcvVersusCjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Directory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The cost of one event's storage step, and the converter against the reference encoder.

#include "capture/FrameSource.h"
#include "engine/CameraEngine.h"
#include "platform/Platform.h"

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

class CBenchSource : public IFrameSource {
public:
    CBenchSource() {
        m_info.biSize = sizeof m_info;
        m_info.biWidth = Width;
        m_info.biHeight = Height;
        m_info.biPlanes = 1;
        m_info.biBitCount = 24;
        m_info.biCompression = BI_RGB;
        m_info.biSizeImage = Width * Height * 3;
    }
    int SourceCount() const override { return 1; }
    FramePtr LatestFrame(int) const override { return MakeFrame(m_info, nullptr, 0); }

    BITMAPINFOHEADER m_info{};
};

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

ino_t FileInode(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 ? info.st_ino : 0;
}

// Waits (a few seconds at most) until the converter has renamed a new "temp.jpg" into place.
void WaitForConversion(ino_t previous) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (FileInode("temp.jpg") == previous && std::chrono::steady_clock::now() < deadline) {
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

struct CEventBench {
    CEventBench() : engine(&settings, &CPlatform::System()) {
        FillNewCameraDefaults(settings, Directory().path);
        settings.m_nVideoSource = 0;
        engine.m_pMainFrame = &source;
        // The buffers follow the frames; no tick runs here, so size them for the scene.
        engine.m_pWorkBits.resize(size_t{Width} * Height * 3);
        for (size_t i = 0; i < engine.m_pWorkBits.size(); ++i) {
            engine.m_pWorkBits[i] = static_cast<uint8_t>((i * 13) ^ (i >> 11));
        }
    }
    CCameraSettings settings;
    CBenchSource source;
    CCameraEngine engine;
};

void BM_EventDibOnly(benchmark::State& state) {
    CEventBench bench;
    for (auto _ : state) {
        bench.engine.m_nSequence = 0; // the same file again and again
        bench.engine.StoreImage(CauseMotion);
    }
}
BENCHMARK(BM_EventDibOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// DIB, BMP and JPEG: writes temp.bmp, starts the converter, writes two files and places
// the previous JPEG. The conversion itself runs on its own and is waited for outside the
// timing, as events come 400 ms apart.
void BM_EventDibBmpJpeg(benchmark::State& state) {
    CEventBench bench;
    bench.settings.m_bSaveBmp = 1;
    bench.settings.m_bSaveJpeg = 1;
    bench.engine.WriteBitmapFile("temp.bmp", &bench.source.m_info);
    if (RunToEnd({OMBRELIX_BINARY_DIR "/bin/jcv.exe", "temp.bmp"}) != 0) {
        state.SkipWithError("jcv.exe did not convert");
        return;
    }
    for (auto _ : state) {
        const ino_t previous = FileInode("temp.jpg");
        bench.engine.m_nSequence = 1; // event 2: every step runs
        bench.engine.StoreImage(CauseMotion);
        state.PauseTiming();
        WaitForConversion(previous);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EventDibBmpJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void WriteBenchBitmap() {
    CEventBench bench;
    bench.engine.WriteBitmapFile("temp.bmp", &bench.source.m_info);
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

#include "camera/CameraFile.h"

#include <benchmark/benchmark.h>
#include <filesystem>

// Write and read back a camera file with a small timetable.
static void BM_CameraFileRoundTrip(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "ombrelix_bench.cam").string();
    CCameraSettings settings;
    FillNewCameraDefaults(settings, "/tmp");
    for (int k = 0; k < 20; ++k) {
        settings.m_schedule.push_back({k * 100, k * 100 + 50});
    }
    CCameraSettings back;
    for (auto _ : state) {
        WriteCameraFile(settings, path);
        ReadCameraFile(back, path);
        benchmark::DoNotOptimize(back.m_nKeepCount);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_CameraFileRoundTrip);

BENCHMARK_MAIN();

// How long the headless service takes to end after SIGTERM while its FTP server is frozen:
// eight cameras on the pattern source, every tick an event uploaded to one local pyftpdlib
// server, which stops answering (SIGSTOP) once the uploads run, so every camera's uploader
// hangs in a transfer when the service is told to stop. A timed process, not a benchmark
// loop: each run starts the program afresh.
//   bench_stop [RUNS [CAMERAS]]
#include "camera/CameraFile.h"
#include "tests/FtpServer.h"
#include "tests/TempDir.h"
#include "tests/actions/PatternSource.h"
#include "tests/service/HeadlessChild.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int DefaultCameras = 8;
constexpr int DefaultRuns = 5;
constexpr auto Uploading = 1500ms; // uploads go through before the server freezes
constexpr auto Frozen = 1500ms;    // every uploader is then stuck on the server
constexpr auto ExitLimit = 30s;

size_t Count(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

// One run: the milliseconds from SIGTERM to the program's exit, or -1 when it failed.
double Run(CFtpServer& server, int cameras) {
    CTempDir dir;
    const std::string folder = dir.File("cameras");
    std::filesystem::create_directories(folder);
    for (int c = 0; c < cameras; ++c) {
        const std::string images = dir.File("images" + std::to_string(c));
        std::filesystem::create_directories(images);
        CCameraSettings settings = CPatternSource::Camera(images + "/");
        settings.m_nMarginLevel = 0;
        settings.m_bSaveDib = 1;
        settings.m_bMotionFtp = 1;
        SetText(settings.m_szFtpServer, server.Address());
        SetText(settings.m_szFtpDir, "");
        if (!WriteCameraFile(settings, folder + "/cam" + std::to_string(c) + ".cam")) {
            std::fputs("cannot write the camera files\n", stderr);
            return -1;
        }
    }
    headless_test::CHeadlessChild child(dir, {"--headless", folder});
    const auto startLimit = Clock::now() + 20s;
    while (Count(child.Stderr(), "started:") < size_t(cameras) && Clock::now() < startLimit) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(Uploading);
    server.Freeze();
    std::this_thread::sleep_for(Frozen);

    const auto signalled = Clock::now();
    child.Signal(SIGTERM);
    const int status = child.WaitExit(ExitLimit);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
    server.Thaw();
    if (status != 0 || Count(child.Stderr(), "started:") < size_t(cameras)) {
        std::fprintf(stderr, "run failed (exit %d):\n%s", status, child.Stderr().c_str());
        return -1;
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : DefaultRuns;
    const int cameras = argc > 2 ? std::max(1, std::atoi(argv[2])) : DefaultCameras;
    std::vector<double> figures;
    for (int r = 0; r < runs; ++r) {
        CFtpServer server;
        if (server.State() != CFtpServer::Status::Running) {
            std::fputs("the FTP server (python3-pyftpdlib) does not run here\n", stderr);
            return 1;
        }
        const double ms = Run(server, cameras);
        if (ms < 0) {
            return 1;
        }
        std::printf("run %d: %.0f ms from SIGTERM to exit\n", r + 1, ms);
        figures.push_back(ms);
    }
    std::sort(figures.begin(), figures.end());
    std::printf("%d cameras, frozen FTP server: median %.0f ms, max %.0f ms over %d runs\n",
                cameras, figures[figures.size() / 2], figures.back(), runs);
    return 0;
}

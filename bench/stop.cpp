// How long the headless service takes to end after SIGTERM while its FTP server is frozen:
// eight cameras on the pattern source, every tick an event uploaded to one local pyftpdlib
// server, which stops answering (SIGSTOP) once the uploads run, so every camera's uploader
// hangs in a transfer when the service is told to stop. A timed process, not a benchmark
// loop: each run starts the program afresh.
//   bench_stop [RUNS [CAMERAS]]
#include "camera/CameraFile.h"
#include "tests/FtpServer.h"
#include "tests/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int DefaultCameras = 8;
constexpr int DefaultRuns = 5;
constexpr auto Uploading = 1500ms; // uploads go through before the server freezes
constexpr auto Frozen = 1500ms;    // every uploader is then stuck on the server
constexpr auto ExitLimit = 30s;
constexpr const char* Program = OMBRELIX_BINARY_DIR "/bin/ombrelix";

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
        CCameraSettings settings;
        FillNewCameraDefaults(settings, images + "/");
        settings.m_nVideoSource = 0;
        settings.m_nMarginLevel = 0;
        settings.m_nDetectionLevel = 0;
        settings.m_dDetectionTime = 0;
        settings.m_bSaveDib = 1;
        settings.m_bMotionFtp = 1;
        SetText(settings.m_szFtpServer, server.Address());
        SetText(settings.m_szFtpDir, "");
        if (!WriteCameraFile(settings, folder + "/cam" + std::to_string(c) + ".cam")) {
            std::fputs("cannot write the camera files\n", stderr);
            return -1;
        }
    }
    const std::string errors = dir.File("stderr.txt");
    std::vector<std::string> words = {Program, "--headless", folder};
    std::vector<std::string> environment = {"OMBRELIX_VIDEO_DRIVERS=pattern", "HOME=" + dir.Path(),
                                            "XDG_CONFIG_HOME=" + dir.File("config"),
                                            "PATH=/usr/bin:/bin"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& entry : environment) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.Path().c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, Program, &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s\n", Program);
        return -1;
    }

    const auto startLimit = Clock::now() + 20s;
    while (Count(ReadWholeFile(errors), "started:") < size_t(cameras) &&
           Clock::now() < startLimit) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(Uploading);
    server.Freeze();
    std::this_thread::sleep_for(Frozen);

    const auto signalled = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() - signalled > ExitLimit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            server.Thaw();
            std::fprintf(stderr, "no exit within %lld s after SIGTERM:\n%s",
                         static_cast<long long>(ExitLimit.count()), ReadWholeFile(errors).c_str());
            return -1;
        }
        std::this_thread::sleep_for(1ms);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
    server.Thaw();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        Count(ReadWholeFile(errors), "started:") < size_t(cameras)) {
        std::fprintf(stderr, "run failed:\n%s", ReadWholeFile(errors).c_str());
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

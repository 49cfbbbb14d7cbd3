#include "service/Headless.h"
#include "camera/CameraFile.h"

#include "tests/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* Program = OMBRELIX_BINARY_DIR "/bin/ombrelix";

// The program run as a child in its own folder, with every display variable removed.
class CHeadlessChild {
public:
    CHeadlessChild(const CTempDir& dir, const std::vector<std::string>& arguments)
        : m_stderr(dir.File("stderr.txt")) {
        std::vector<std::string> environment = {
            "OMBRELIX_VIDEO_DRIVERS=pattern", "HOME=" + dir.Path(),
            "XDG_CONFIG_HOME=" + dir.File("config"), "PATH=/usr/bin:/bin"};
        std::vector<std::string> argv = {Program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        std::vector<char*> env;
        for (std::string& e : environment) {
            env.push_back(e.data());
        }
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, m_stderr.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string cwd = fs::current_path().string();
        fs::current_path(dir.Path());
        posix_spawn(&m_pid, Program, &actions, nullptr, args.data(), env.data());
        fs::current_path(cwd);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CHeadlessChild() {
        if (m_pid > 0 && !m_bExited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    void Signal(int signal) { ::kill(m_pid, signal); }

    // Waits up to limit for the child to end; its exit status, or -1 when still running.
    int WaitExit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_bExited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }

    std::string Stderr() const { return ReadWholeFile(m_stderr); }

private:
    std::string m_stderr;
    pid_t m_pid = -1;
    bool m_bExited = false;
};

// Waits up to limit for condition.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

size_t CountFiles(const std::string& folder, const std::string& extension) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        count += entry.path().extension() == extension;
    }
    return count;
}

// A camera on source 0 that fires on every change and stores DIB files and a log.
std::string WriteCamera(const CTempDir& dir, const std::string& name, int margin) {
    const std::string images = dir.File(name + "-images");
    fs::create_directories(images);
    CCameraSettings settings;
    FillNewCameraDefaults(settings, images);
    SetText(settings.m_szStoreDir, images);
    settings.m_nVideoSource = 0;
    settings.m_nMarginLevel = margin;
    settings.m_nDetectionLevel = 0;
    settings.m_bMotionDetection = 1;
    settings.m_bSaveDib = 1;
    settings.m_bStoreLog = 1;
    settings.m_bLogTxt = 1;
    const std::string path = dir.File(name + ".cam");
    EXPECT_TRUE(WriteCameraFile(settings, path));
    return path;
}

TEST(HeadlessCommandTest, OptionsAndFolders) {
    struct Case {
        std::vector<std::string> args;
        HeadlessMode mode;
        bool error;
    };
    const Case cases[] = {
        {{"a.cam"}, HeadlessMode::None, false},
        {{"--headless", "a.cam", "dir"}, HeadlessMode::Run, false},
        {{"--headless"}, HeadlessMode::Run, true},
        {{"--headless", "--bogus", "a.cam"}, HeadlessMode::Run, true},
        {{"--headless", "--", "-odd.cam"}, HeadlessMode::Run, false},
        {{"--list-sources"}, HeadlessMode::ListSources, false},
        {{"--list-sources", "a.cam"}, HeadlessMode::ListSources, true},
    };
    for (const Case& c : cases) {
        const CHeadlessCommand command = ParseHeadlessCommand(c.args);
        EXPECT_EQ(command.eMode, c.mode) << c.args.size();
        EXPECT_EQ(!command.strError.empty(), c.error) << command.strError;
    }

    CTempDir dir;
    WriteWholeFile(dir.File("b.cam"), "");
    WriteWholeFile(dir.File("a.cam"), "");
    WriteWholeFile(dir.File("notes.txt"), "");
    EXPECT_EQ(CameraFilesOf(dir.Path()),
              (std::vector<std::string>{dir.File("a.cam"), dir.File("b.cam")}));
    EXPECT_EQ(CameraFilesOf(dir.File("x.cam")), std::vector<std::string>{dir.File("x.cam")});
}

TEST(HeadlessRunTest, StoresAndLogsWithoutDisplayAndStopsOnSigterm) {
    CTempDir dir;
    const std::string camera = WriteCamera(dir, "front", 0);
    CHeadlessChild child(dir, {"--headless", camera});
    const std::string images = dir.File("front-images");
    ASSERT_TRUE(Eventually([&] { return CountFiles(images, ".dib") >= 3; })) << child.Stderr();
    ASSERT_TRUE(Eventually([&] { return fs::exists(images + "/log.txt"); }));

    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(2s), 0) << child.Stderr();
    const std::string err = child.Stderr();
    EXPECT_NE(err.find("ombrelix: front: started: " + camera), std::string::npos) << err;
    EXPECT_NE(err.find("ombrelix: front: stopped"), std::string::npos) << err;
    EXPECT_NE(ReadWholeFile(images + "/log.txt").find("detect."), std::string::npos);
}

TEST(HeadlessRunTest, SighupAppliesAChangedMarginAndKeepsTheNumbering) {
    CTempDir dir;
    const std::string camera = WriteCamera(dir, "yard", 0);
    CHeadlessChild child(dir, {"--headless", dir.Path()});
    const std::string images = dir.File("yard-images");
    ASSERT_TRUE(Eventually([&] { return CountFiles(images, ".dib") >= 2; })) << child.Stderr();

    // Margin 100: no difference of unweighted colours exceeds it, so events stop.
    WriteCamera(dir, "yard", 100);
    child.Signal(SIGHUP);
    ASSERT_TRUE(Eventually(
        [&] { return child.Stderr().find("yard: settings read again") != std::string::npos; }));
    std::this_thread::sleep_for(500ms); // a tick in flight may still store
    const size_t stopped = CountFiles(images, ".dib");
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(CountFiles(images, ".dib"), stopped);

    // Back to margin 0: the numbers go on after the last one instead of starting at 1.
    WriteCamera(dir, "yard", 0);
    child.Signal(SIGHUP);
    char next[32];
    std::snprintf(next, sizeof next, "/img%06zu-00.dib", stopped + 1);
    EXPECT_TRUE(Eventually([&] { return fs::exists(images + next); })) << child.Stderr();
    child.Signal(SIGINT);
    EXPECT_EQ(child.WaitExit(2s), 0);
}

TEST(HeadlessRunTest, AnUnreadableCameraDoesNotStopTheOthers) {
    CTempDir dir;
    const std::string good = WriteCamera(dir, "good", 0);
    fs::create_directory(dir.File("folder.cam"));
    {
        CHeadlessChild child(dir, {"--headless", dir.File("missing.cam"), good});
        ASSERT_TRUE(Eventually([&] { return CountFiles(dir.File("good-images"), ".dib") > 0; }))
            << child.Stderr();
        child.Signal(SIGTERM);
        EXPECT_EQ(child.WaitExit(2s), 0);
        EXPECT_NE(child.Stderr().find("cannot start camera: " + dir.File("missing.cam")),
                  std::string::npos)
            << child.Stderr();
    }
    // Nothing that can start: the exit status says so.
    CHeadlessChild child(dir, {"--headless", dir.File("missing.cam"), dir.File("folder.cam")});
    EXPECT_EQ(child.WaitExit(5s), 1) << child.Stderr();
    EXPECT_NE(child.Stderr().find("no camera could start"), std::string::npos);
}

TEST(HeadlessRunTest, ACameraRunsInOneProcessAtATime) {
    CTempDir dir;
    const std::string camera = WriteCamera(dir, "porch", 0);
    CHeadlessChild first(dir, {"--headless", camera});
    ASSERT_TRUE(Eventually([&] { return CountFiles(dir.File("porch-images"), ".dib") > 0; }))
        << first.Stderr();
    CTempDir other;
    CHeadlessChild second(other, {"--headless", camera});
    EXPECT_EQ(second.WaitExit(5s), 1);
    EXPECT_NE(second.Stderr().find("the camera is already running"), std::string::npos)
        << second.Stderr();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(2s), 0);
}

TEST(HeadlessRunTest, ListsTheSources) {
    CTempDir dir;
    const std::string out = dir.File("out.txt");
    const std::string command = std::string("cd ") + dir.Path() +
                                " && env -i OMBRELIX_VIDEO_DRIVERS=pattern HOME=" + dir.Path() +
                                " " + Program + " --list-sources > " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string listing = ReadWholeFile(out);
    EXPECT_EQ(listing.rfind("0\t", 0), 0u) << listing;
    EXPECT_NE(listing.find("640x480x24"), std::string::npos) << listing;
}

} // namespace

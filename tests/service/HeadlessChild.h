#pragma once

#include "tests/TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* Program = OMBRELIX_BINARY_DIR "/bin/ombrelix";

// The program run as a child in its own folder, with every display variable removed, its
// standard error kept in the folder's stderr.txt (for the service's tests and bench_stop).
class CHeadlessChild {
public:
    CHeadlessChild(const CTempDir& dir, const std::vector<std::string>& arguments,
                   const std::string& drivers = "pattern")
        : m_stderr(dir.File("stderr.txt")) {
        std::vector<std::string> environment = {
            "OMBRELIX_VIDEO_DRIVERS=" + drivers, "HOME=" + dir.Path(),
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
            std::this_thread::sleep_for(1ms);
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }

    std::string Stderr() const { return ReadWholeFile(m_stderr); }

private:
    std::string m_stderr;
    pid_t m_pid = -1;
    bool m_bExited = false;
};

} // namespace headless_test

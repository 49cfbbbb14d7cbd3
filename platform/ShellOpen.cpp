#include "platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/close_range.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string ApplicationDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

// A name with a directory part is taken as it is; a bare name is looked for in the current
// directory, beside the application, then along PATH. Empty when nothing executable is found.
std::string FindProgram(const std::string& file) {
    if (file.find('/') != std::string::npos) {
        return IsExecutableFile(file) ? file : std::string();
    }
    std::vector<std::string> directories{"."};
    const std::string application = ApplicationDirectory();
    if (!application.empty()) {
        directories.push_back(application);
    }
    if (const char* path = std::getenv("PATH")) {
        std::string list = path;
        size_t start = 0;
        while (start <= list.size()) {
            const size_t end = std::min(list.find(':', start), list.size());
            const std::string entry = list.substr(start, end - start);
            directories.push_back(entry.empty() ? "." : entry);
            start = end + 1;
        }
    }
    for (const std::string& directory : directories) {
        const std::string candidate = directory + '/' + file;
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

std::vector<std::string> SplitAtBlanks(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            if (!part.empty()) {
                parts.push_back(part);
                part.clear();
            }
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

ssize_t RetryRead(int fd, void* buffer, size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Runs in the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecDetached(const char* program, char* const* argv, int input, int report,
                               int maxFd) {
    ::dup2(input, STDIN_FILENO);
    // Nothing of ours past the standard three reaches the program; the report pipe stays
    // open until the exec itself. Kernels before 5.11 get the same one descriptor at a time.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < maxFd; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, environ);
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

} // namespace

bool CPlatform::ShellOpen(const std::string& file, const std::string& parameters) const {
    const std::string program = FindProgram(file);
    if (program.empty()) {
        return false;
    }
    // Everything the children need is prepared here: after fork only exec-safe calls run.
    std::vector<std::string> arguments = SplitAtBlanks(parameters);
    arguments.insert(arguments.begin(), file);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    struct rlimit files {};
    const int maxFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                          ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                          : 1 << 20;
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2];
    if (input < 0) {
        return false;
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(input);
        return false;
    }

    // Double fork: the intermediate child ends at once and is reaped here, so the program
    // is adopted by init and never becomes a zombie of ours.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ExecDetached(program.c_str(), argv.data(), input, report[1], maxFd);
        }
        if (grandchild < 0) {
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(input);
    bool started = false;
    if (child > 0) {
        // The pipe closes on a successful exec; an error number arrives when it failed.
        int error = 0;
        started = RetryRead(report[0], &error, sizeof error) == 0;
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(report[0]);
    return started;
}

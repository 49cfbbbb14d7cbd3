#include "platform/SystemPlatform.h"

#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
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

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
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

// The spawn attributes every program gets: its own session (a terminal's signals do not
// reach it), default signal handling and an empty signal mask.
class CSpawnAttributes {
public:
    CSpawnAttributes() {
        ::posix_spawnattr_init(&m_attributes);
        sigset_t none;
        ::sigemptyset(&none);
        sigset_t defaults;
        ::sigemptyset(&defaults);
        ::sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigmask(&m_attributes, &none);
        ::posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF);
    }
    ~CSpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    CSpawnAttributes(const CSpawnAttributes&) = delete;
    CSpawnAttributes& operator=(const CSpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

// Standard input from /dev/null; nothing of ours past the standard three reaches the child.
class CSpawnFileActions {
public:
    CSpawnFileActions() {
        ::posix_spawn_file_actions_init(&m_actions);
        ::posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addclosefrom_np(&m_actions, FirstInheritedFd);
    }
    ~CSpawnFileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    CSpawnFileActions(const CSpawnFileActions&) = delete;
    CSpawnFileActions& operator=(const CSpawnFileActions&) = delete;
    const posix_spawn_file_actions_t* Get() const { return &m_actions; }

private:
    static constexpr int FirstInheritedFd = 3;
    posix_spawn_file_actions_t m_actions;
};

} // namespace

bool CSystemPlatform::StartProgram(const std::string& file,
                                   const std::vector<std::string>& arguments,
                                   std::function<void(int status)> onExit) const {
    const std::string program = FindProgram(file);
    if (program.empty()) {
        // A named file that is there but cannot be run says so, not "no such file".
        const bool present =
            file.find('/') != std::string::npos && ::access(file.c_str(), F_OK) == 0;
        errno = present ? EACCES : ENOENT;
        return false;
    }
    std::vector<std::string> words = arguments;
    words.insert(words.begin(), file);
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // posix_spawn starts the program without copying our page tables, and reports a failed
    // exec as its result.
    static const CSpawnAttributes attributes;
    const CSpawnFileActions actions;
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, program.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
    if (error != 0) {
        errno = error;
        return false;
    }
    // A thread of its own waits for the program, so it never stays a zombie and the
    // caller never waits.
    std::thread([pid, onExit = std::move(onExit)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (onExit) {
            onExit(status);
        }
    }).detach();
    return true;
}

bool CSystemPlatform::ShellOpen(const std::string& file, const std::string& parameters) const {
    return StartProgram(file, SplitAtBlanks(parameters), {});
}

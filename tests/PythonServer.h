#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// One server script of tests/ run by the system's Python (the one that has Debian's python3
// packages), on 127.0.0.1. The script prints its port on its first line of output and
// exits with MissingModuleExit when a module it needs is not installed.
class CPythonServer {
public:
    enum class Status { Running, Missing, Failed };

    static constexpr const char* Python = "/usr/bin/python3";
    static constexpr int MissingModuleExit = 3;

    CPythonServer() = default;
    ~CPythonServer() { Kill(); }
    CPythonServer(const CPythonServer&) = delete;
    CPythonServer& operator=(const CPythonServer&) = delete;

    // Starts tests/<script> with arguments and waits for its port.
    void Start(const std::string& script, const std::vector<std::string>& arguments) {
        Kill();
        m_status = Status::Failed;
        m_nPort = 0;
        if (::access(Python, X_OK) != 0) {
            m_status = Status::Missing;
            return;
        }
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<std::string> words{Python, ScriptPath(script)};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, Python, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            m_pid = -1;
            ::close(pipeFds[0]);
            return;
        }
        const std::string line = ReadLine(pipeFds[0]);
        ::close(pipeFds[0]);
        m_nPort = std::atoi(line.c_str());
        if (m_nPort > 0) {
            m_status = Status::Running;
            return;
        }
        int exitStatus = 0;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &exitStatus, 0);
        m_pid = -1;
        if (WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == MissingModuleExit) {
            m_status = Status::Missing;
        }
    }

    Status State() const { return m_status; }
    int Port() const { return m_nPort; }

    // Ends the server at once, as a crash would; its sockets close.
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // Freezes and thaws the server: it keeps its sockets but answers nothing.
    // (Never with pid -1, which would reach every process of the user.)
    void Freeze() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGSTOP);
        }
    }
    void Thaw() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
        }
    }

private:
    static std::string ScriptPath(const std::string& script) {
#ifdef OMBRELIX_SOURCE_DIR
        return std::string(OMBRELIX_SOURCE_DIR) + "/tests/" + script;
#else
        return (std::filesystem::path(__FILE__).parent_path() / script).string();
#endif
    }

    // The server's first line, waiting at most StartTimeoutMs for it.
    static std::string ReadLine(int fd) {
        std::string line;
        char c = 0;
        pollfd poller{fd, POLLIN, 0};
        while (::poll(&poller, 1, StartTimeoutMs) > 0) {
            const ssize_t got = ::read(fd, &c, 1);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0 || c == '\n') {
                break;
            }
            line += c;
        }
        return line;
    }

    static constexpr int StartTimeoutMs = 10000;

    pid_t m_pid = -1;
    int m_nPort = 0;
    Status m_status = Status::Failed;
};

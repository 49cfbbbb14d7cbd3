#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// A server program a test starts and stops by its process id (never by name): its
// standard error goes to a file, and it either prints its port on its first line or
// listens on a port the test chose.
class CServerProcess {
public:
    static constexpr int StartTimeoutMs = 10000;

    CServerProcess() = default;
    ~CServerProcess() { Kill(); }
    CServerProcess(const CServerProcess&) = delete;
    CServerProcess& operator=(const CServerProcess&) = delete;

    // Starts the program; with readPort, returns the number on its first output line
    // (0 when none came), else 1 once it runs. 0 when it did not start.
    int Start(const std::vector<std::string>& arguments, const std::string& errorPath,
              bool readPort) {
        int pipeFds[2] = {-1, -1};
        if (readPort && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return 0;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (readPort) {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (readPort) {
            ::close(pipeFds[1]);
        }
        if (spawned != 0) {
            m_pid = -1;
            if (readPort) {
                ::close(pipeFds[0]);
            }
            return 0;
        }
        if (!readPort) {
            return 1;
        }
        const int port = std::atoi(ReadLine(pipeFds[0]).c_str());
        ::close(pipeFds[0]);
        return port;
    }

    // Ends the program and returns its exit status: its own when it had already ended
    // (e.g. a missing module), -1 when it had to be killed.
    int EndStatus() {
        if (m_pid <= 0) {
            return -1;
        }
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Ends the program at once, as a crash would; its sockets close.
    void Kill() { Signal(SIGKILL); }
    // Asks the program to end and waits for it.
    void Stop() { Signal(SIGTERM); }
    // Freezes and thaws the program: it keeps its sockets but answers nothing.
    void Freeze() { Send(SIGSTOP); }
    void Thaw() { Send(SIGCONT); }
    bool Running() const { return m_pid > 0; }

    // A TCP port of 127.0.0.1 that was free a moment ago.
    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port = ntohs(address.sin_port);
        }
        ::close(fd);
        return port;
    }

    // True once something accepts connections on 127.0.0.1:port, within StartTimeoutMs.
    static bool WaitForPort(int port) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(StartTimeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            const bool up =
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (up) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    void Send(int signal) {
        if (m_pid > 0) {
            ::kill(m_pid, signal);
        }
    }

    void Signal(int signal) {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            ::kill(m_pid, signal);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    // The first line, waiting at most StartTimeoutMs for it.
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

    pid_t m_pid = -1;
};

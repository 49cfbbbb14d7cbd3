#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// A program a test runs beside itself (a broker, a subscriber, a helper), its output in
// files; stopped by its process id when the object goes.
class CTestProcess {
public:
    CTestProcess() = default;
    ~CTestProcess() { Kill(); }
    CTestProcess(const CTestProcess&) = delete;
    CTestProcess& operator=(const CTestProcess&) = delete;

    bool Start(const std::vector<std::string>& arguments, const std::string& outPath,
               const std::string& errPath) {
        Kill();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = -1;
        }
        return spawned == 0;
    }

    // Runs a program to its end; its exit status, -1 when it did not start or end.
    static int Run(const std::vector<std::string>& arguments, const std::string& logPath) {
        CTestProcess process;
        if (!process.Start(arguments, logPath, logPath)) {
            return -1;
        }
        int status = 0;
        const pid_t pid = process.m_pid;
        process.m_pid = -1;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for the program to end by itself; its exit status, -1 when it did not exit.
    int Wait() {
        int status = 0;
        const pid_t pid = m_pid;
        m_pid = -1;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)
                   ? WEXITSTATUS(status)
                   : -1;
    }

    // Ends the program at once, as a crash would.
    void Kill() { End(SIGKILL); }
    // Asks it to end (it may save its state) and waits for it.
    void Stop() { End(SIGTERM); }
    // Freezes and thaws the program: it keeps its sockets but answers nothing.
    void Freeze() { Send(SIGSTOP); }
    void Thaw() { Send(SIGCONT); }
    bool Running() const { return m_pid > 0; }

    // A TCP port of 127.0.0.1 that was free a moment ago.
    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t size = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port = ntohs(address.sin_port);
        }
        ::close(fd);
        return port;
    }

    // True once something accepts connections on 127.0.0.1:port, within a few seconds.
    static bool WaitForPort(int port) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = Loopback(port);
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
    static sockaddr_in Loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    void Send(int signal) {
        if (m_pid > 0) {
            ::kill(m_pid, signal);
        }
    }

    void End(int signal) {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT); // a frozen program cannot end
            ::kill(m_pid, signal);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
};

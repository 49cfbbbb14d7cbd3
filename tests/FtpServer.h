#pragma once

#include "tests/TempDir.h"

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

extern char** environ;

// A real FTP server for one test: tests/ftp_server.py under the system's Python (the one
// that has python3-pyftpdlib), listening on 127.0.0.1 on a free port, serving a fresh
// temporary root to an anonymous account and to a user account, both writable.
class CFtpServer {
public:
    enum class Status { Running, Missing, Failed };

    static constexpr const char* Python = "/usr/bin/python3";
    static constexpr const char* User = "camera";
    static constexpr const char* Password = "s3cret-Pa55";

    // idleSeconds > 0: the server closes a control connection idle that long.
    // bytesPerSecond > 0: uploads are received at most that fast.
    explicit CFtpServer(double idleSeconds = 0, long bytesPerSecond = 0)
        : m_strIdle(std::to_string(idleSeconds)), m_strRate(std::to_string(bytesPerSecond)) {
        std::filesystem::create_directory(Root());
        Start();
    }
    ~CFtpServer() { Kill(); }
    CFtpServer(const CFtpServer&) = delete;
    CFtpServer& operator=(const CFtpServer&) = delete;

    Status State() const { return m_status; }
    int Port() const { return m_nPort; }
    // What a camera's server setting holds for this server.
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    std::string Root() const { return m_dir.File("root"); }
    // One line per login attempt: "LOGIN <user> <password>" or "FAILED <user>".
    std::string LoginLog() const { return ReadWholeFile(m_dir.File("logins.txt")); }

    // Ends the server at once, as a crash would; its sockets close.
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // Freezes and thaws the server: it keeps its sockets but answers nothing.
    void Freeze() { ::kill(m_pid, SIGSTOP); }
    void Thaw() { ::kill(m_pid, SIGCONT); }

private:
    static std::string Script() {
#ifdef OMBRELIX_SOURCE_DIR
        return std::string(OMBRELIX_SOURCE_DIR) + "/tests/ftp_server.py";
#else
        return (std::filesystem::path(__FILE__).parent_path() / "ftp_server.py").string();
#endif
    }

    void Start() {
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
        const std::string script = Script();
        const std::string root = Root();
        const std::string log = m_dir.File("logins.txt");
        char* argv[] = {const_cast<char*>(Python),
                        const_cast<char*>(script.c_str()),
                        const_cast<char*>(root.c_str()),
                        const_cast<char*>(log.c_str()),
                        const_cast<char*>(User),
                        const_cast<char*>(Password),
                        const_cast<char*>(m_strIdle.c_str()),
                        const_cast<char*>(m_strRate.c_str()),
                        nullptr};
        const int spawned = posix_spawn(&m_pid, Python, &actions, nullptr, argv, environ);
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
    static constexpr int MissingModuleExit = 3;

    std::string m_strIdle;
    std::string m_strRate;
    CTempDir m_dir;
    pid_t m_pid = -1;
    int m_nPort = 0;
    Status m_status = Status::Failed;
};

// Skips the current test when the server cannot run here, and fails it when it should
// have run but did not start.
#define OMBRELIX_REQUIRE_FTP_SERVER(server)                                                        \
    do {                                                                                           \
        if ((server).State() == CFtpServer::Status::Missing) {                                     \
            GTEST_SKIP() << "python3-pyftpdlib is not installed for /usr/bin/python3; "            \
                            "FTP tests need it";                                                   \
        }                                                                                          \
        ASSERT_EQ((server).State(), CFtpServer::Status::Running) << "FTP server did not start";    \
    } while (false)

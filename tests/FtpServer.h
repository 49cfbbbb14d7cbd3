#pragma once

#include "tests/ServerProcess.h"
#include "tests/TempDir.h"

#include <filesystem>
#include <string>
#include <unistd.h>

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
    explicit CFtpServer(double idleSeconds = 0) : m_strIdle(std::to_string(idleSeconds)) {
        std::filesystem::create_directory(Root());
        Start();
    }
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
    void Kill() { m_process.Kill(); }
    // Freezes and thaws the server: it keeps its sockets but answers nothing.
    void Freeze() { m_process.Freeze(); }
    void Thaw() { m_process.Thaw(); }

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
        m_nPort = m_process.Start(
            {Python, Script(), Root(), m_dir.File("logins.txt"), User, Password, m_strIdle},
            m_dir.File("server.err"), true);
        if (m_nPort > 0) {
            m_status = Status::Running;
        } else if (m_process.EndStatus() == MissingModuleExit) {
            m_status = Status::Missing;
        }
    }

    static constexpr int MissingModuleExit = 3;

    std::string m_strIdle;
    CTempDir m_dir;
    CServerProcess m_process;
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

#pragma once

#include "tests/PythonServer.h"
#include "tests/TempDir.h"

#include <string>

// A real FTP server for one test: tests/ftp_server.py under the system's Python (the one
// that has python3-pyftpdlib), listening on 127.0.0.1 on a free port, serving a fresh
// temporary root to an anonymous account and to a user account, both writable.
class CFtpServer {
public:
    using Status = CPythonServer::Status;

    static constexpr const char* User = "camera";
    static constexpr const char* Password = "s3cret-Pa55";

    // idleSeconds > 0: the server closes a control connection idle that long.
    // bytesPerSecond > 0: uploads are received at most that fast.
    // passiveOnly: active mode is refused, as by a server behind a firewall.
    explicit CFtpServer(double idleSeconds = 0, long bytesPerSecond = 0, bool passiveOnly = false) {
        std::filesystem::create_directory(Root());
        m_server.Start("ftp_server.py", {Root(), m_dir.File("logins.txt"), User, Password,
                                         std::to_string(idleSeconds),
                                         std::to_string(bytesPerSecond), passiveOnly ? "1" : "0"});
    }

    Status State() const { return m_server.State(); }
    int Port() const { return m_server.Port(); }
    // What a camera's server setting holds for this server.
    std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }
    std::string Root() const { return m_dir.File("root"); }
    // One line per login attempt: "LOGIN <user> <password>" or "FAILED <user>".
    std::string LoginLog() const { return ReadWholeFile(m_dir.File("logins.txt")); }
    // One line per data connection asked for: "DATA active" or "DATA passive".
    std::string DataLog() const { return ReadWholeFile(m_dir.File("logins.txt.data")); }

    // Ends the server at once, as a crash would; its sockets close.
    void Kill() { m_server.Kill(); }
    // Freezes and thaws the server: it keeps its sockets but answers nothing.
    void Freeze() { m_server.Freeze(); }
    void Thaw() { m_server.Thaw(); }

private:
    CTempDir m_dir;
    CPythonServer m_server; // after m_dir: stopped before its folder goes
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

#pragma once

#include "tests/PythonServer.h"
#include "tests/TempDir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// One message as the server received it.
struct CReceivedMail {
    std::string strFrom;                  // envelope sender
    std::vector<std::string> aRecipients; // envelope recipients
    std::string strData;                  // headers and body as sent
};

// A real SMTP server for one test: tests/smtp_server.py (aiosmtpd under the system's
// Python) on 127.0.0.1, a free port. With a user, it requires a login and takes only that
// user's password.
class CSmtpServer {
public:
    static constexpr const char* User = "camera";
    static constexpr const char* Password = "m4il-Pa55";

    // With a certificate and key, the server offers STARTTLS with them. With a banner (a
    // whole reply line), it greets with that and hangs up.
    explicit CSmtpServer(bool requireLogin = false, std::string cert = "", std::string key = "",
                         std::string banner = "")
        : m_bLogin(requireLogin), m_strCert(std::move(cert)), m_strKey(std::move(key)),
          m_strBanner(std::move(banner)) {
        std::filesystem::create_directory(MailDir());
        Start(0);
    }

    // Ends the server as a crash would; Restart brings it back on the same port.
    void Kill() { m_server.Kill(); }
    void Restart() { Start(m_server.Port()); }
    void Freeze() { m_server.Freeze(); }
    void Thaw() { m_server.Thaw(); }

    bool Missing() const { return m_server.State() == CPythonServer::Status::Missing; }
    bool Running() const { return m_server.State() == CPythonServer::Status::Running; }
    std::string Url() const { return "smtp://127.0.0.1:" + std::to_string(m_server.Port()); }
    std::string MailDir() const { return m_dir.File("mail"); }
    std::string LoginLog() const { return ReadWholeFile(MailDir() + "/logins.txt"); }

    // The messages received so far, in order.
    std::vector<CReceivedMail> Messages() const {
        std::vector<std::string> stems;
        for (const auto& entry : std::filesystem::directory_iterator(MailDir())) {
            if (entry.path().extension() == ".env") {
                stems.push_back(entry.path().stem().string());
            }
        }
        std::sort(stems.begin(), stems.end());
        std::vector<CReceivedMail> mails;
        for (const std::string& stem : stems) {
            CReceivedMail mail;
            mail.strData = ReadWholeFile(MailDir() + "/" + stem + ".eml");
            std::istringstream envelope(ReadWholeFile(MailDir() + "/" + stem + ".env"));
            for (std::string line; std::getline(envelope, line);) {
                if (line.rfind("FROM ", 0) == 0) {
                    mail.strFrom = line.substr(5);
                } else if (line.rfind("RCPT ", 0) == 0) {
                    mail.aRecipients.push_back(line.substr(5));
                }
            }
            mails.push_back(std::move(mail));
        }
        return mails;
    }

    // Waits (a few seconds at most) until count messages are there; true when they are.
    bool WaitForMessages(size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (Count() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    size_t Count() const {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(MailDir())) {
            count += entry.path().extension() == ".env" ? 1 : 0;
        }
        return count;
    }

private:
    void Start(int port) {
        std::vector<std::string> arguments{MailDir(), m_bLogin ? User : "",
                                           m_bLogin ? Password : "", std::to_string(port)};
        if (!m_strCert.empty()) {
            arguments.insert(arguments.end(), {m_strCert, m_strKey});
        }
        if (!m_strBanner.empty()) {
            arguments.insert(arguments.begin(), "--banner=" + m_strBanner);
        }
        m_server.Start("smtp_server.py", arguments);
    }

    CTempDir m_dir;
    CPythonServer m_server; // after m_dir: stopped before its folder goes
    bool m_bLogin = false;
    std::string m_strCert;
    std::string m_strKey;
    std::string m_strBanner;
};
#define OMBRELIX_REQUIRE_SMTP_SERVER(server)                                                       \
    do {                                                                                           \
        if ((server).Missing()) {                                                                  \
            GTEST_SKIP() << "python3-aiosmtpd is not installed for /usr/bin/python3";              \
        }                                                                                          \
        ASSERT_TRUE((server).Running()) << "SMTP server did not start";                            \
    } while (false)

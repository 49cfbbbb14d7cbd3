#pragma once

#include <atomic>
#include <string>
#include <vector>

struct CMailServer;

// Limits on one mail's delivery; it runs on a mailer's own thread, so they only decide
// how soon a dead server counts as failed. Tests set short ones.
struct CSmtpBounds {
    long nConnectMs = 10000;
    long nResponseS = 20;
    long nTotalMs = 60000;
    long nStallS = 20; // below StallBytesPerSecond this long is a stalled server
};

// Delivers one composed message over libcurl's SMTP: STARTTLS as the server setting
// says, certificates verified, credentials to libcurl only.
class CSmtpClient {
public:
    static constexpr long StallBytesPerSecond = 256;
    static constexpr size_t AnswerTextMax = 200;

    // Sends message from the envelope sender to every recipient (all must be accepted).
    // answer: the server's last reply ("250 OK ..."), or what failed and the server's
    // reply to it; never holds the password. A set pAbort ends a transfer in progress.
    static bool Send(const CMailServer& server, const std::string& from,
                     const std::vector<std::string>& recipients, const std::string& message,
                     std::string& answer, const CSmtpBounds& bounds = {},
                     const std::atomic<bool>* pAbort = nullptr);
};

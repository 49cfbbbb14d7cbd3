#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

// libcurl's easy handle type, declared as its own header does, so users of the session
// need not include libcurl.
typedef void CURL;

// Limits on an FTP call: they bound silence, not work, so a slow but steady upload always
// arrives however long it takes. The defaults suit a real server, tests set short ones.
struct CFtpBounds {
    long nConnectMs = 10000; // TCP connect to the server
    long nSilenceMs = 10000; // no byte moved on either connection this long: given up
};

// The login of a session: anonymous, or a user name and password.
struct CFtpLogin {
    bool bAnonymous = true;
    std::string strUser;
    std::string strPassword;
};

// One kept-alive FTP connection of a camera's uploader: binary puts into one remote
// directory, in active mode unless passive is asked for, over a single libcurl handle that
// reconnects by itself when the server has closed the connection. Credentials go to
// libcurl only, never into a URL.
class CFtpSession {
public:
    // The URL of a server setting: "ftp://" is put in front unless the text holds it.
    static std::string ServerUrl(const std::string& server);

    // A session for the server (host and port) of an FTP URL; any user, password or path
    // inside the URL is not used. Null when the URL names no FTP server.
    static std::unique_ptr<CFtpSession> Open(const std::string& url);

    ~CFtpSession();
    CFtpSession(const CFtpSession&) = delete;
    CFtpSession& operator=(const CFtpSession&) = delete;

    // Logs in and enters directory (relative to the login directory unless it starts
    // with "/"); a directory that cannot be entered leaves the files in the login
    // directory. False with a short error text (at most ErrorTextMax characters, never
    // holding the password) when the server cannot be reached or refuses the login.
    bool Connect(const CFtpLogin& login, const std::string& directory, std::string& error);

    // Puts the local file, type I, under its own file name into the session's directory,
    // replacing a remote file of that name. False when the put failed.
    bool PutFile(const std::string& localPath);
    // The same, with the reason of a failure (never holding the password) in error.
    bool PutFile(const std::string& localPath, std::string& error);

    // While *pAbort is true, a call in progress ends at once and fails.
    void SetAbortFlag(const std::atomic<bool>* pAbort);
    // From any thread: ends the session's connections at once (a wait on the server ends
    // and fails, no QUIT is exchanged) and opens no new one. For a camera that closes
    // while its server has stopped answering.
    void Interrupt();

    void SetBounds(const CFtpBounds& bounds);
    // Passive mode: the client opens the data connections (through a NAT or a firewall
    // that lets no connection in). Off, the server connects back to this machine.
    void SetPassive(bool bPassive);

    static constexpr size_t ErrorTextMax = 100;

    // What one call watches, shared with libcurl's callbacks.
    struct CWatch;

private:
    CFtpSession(CURL* pCurl, std::string serverUrl);
    // One transfer over the kept handle to the remote path (decoded, relative to the
    // login directory unless it starts with "/"); the curl result code.
    int Perform(const std::string& remotePath, std::FILE* pUpload);
    // The reason of a failed call, for a user to act on.
    std::string FailureText(int code) const;
    void ApplyBounds();

    CURL* m_pCurl;
    std::string m_strServerUrl; // "ftp://host:port"
    std::string m_strDirectory;
    std::string m_strPassword;
    CFtpBounds m_bounds;
    std::unique_ptr<CWatch> m_pWatch;
};

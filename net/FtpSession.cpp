#include "net/FtpSession.h"

#include "net/CurlSupport.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <linux/sockios.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* FtpScheme = "ftp://";
// libcurl counts its wait for the reply to STOR from the command on, over the whole data
// transfer, so its own bound must be longer than any transfer; the silence bound of the
// session is what ends a call early.
constexpr long LongestTransferS = 24 * 60 * 60;
// How often the end of an upload looks whether the server has taken the last bytes.
constexpr auto SendPoll = std::chrono::milliseconds(20);
constexpr const char* ActiveModeHint = "; passive mode may help (Internet page)";

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// An FTP server says nothing unasked: a kept control connection with something to read
// holds a farewell ("421 timeout") or the end of the stream, and curl would still reuse it.
bool IsClosedByServer(CURL* pCurl) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(pCurl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD) {
        return false;
    }
    pollfd poller{socket, POLLIN, 0};
    return ::poll(&poller, 1, 0) > 0;
}

// A directory setting as a remote path: trailing separators dropped, "/" kept.
std::string RemoteDirectory(const std::string& directory) {
    const std::string trimmed = TrimRight(directory, "/");
    return trimmed.empty() && !directory.empty() ? "/" : trimmed;
}

std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsRefusal(const std::string& reply) {
    return !reply.empty() && (reply[0] == '4' || reply[0] == '5');
}

} // namespace

// What the current call has seen: when a byte last moved on either connection, the
// server's last reply and the newest socket (during a transfer, its data connection).
struct CFtpSession::CWatch {
    const std::atomic<bool>* pAbort = nullptr;
    long nSilenceMs = CFtpBounds{}.nSilenceMs;
    Clock::time_point lastMoved;
    curl_off_t nUp = 0;
    curl_off_t nDown = 0;
    curl_socket_t nNewestSocket = CURL_SOCKET_BAD;
    // Every socket the handle has open (control, passive data, active mode's listener), so
    // Interrupt can end what waits on them from another thread; no new one once
    // interrupted.
    std::mutex socketsMutex;
    std::set<curl_socket_t> openSockets;
    bool bInterrupted = false;
    std::FILE* pUpload = nullptr;
    bool bSilent = false;
    bool bReadFailed = false;
    std::string strReply;

    void Start(std::FILE* pFile) {
        lastMoved = Clock::now();
        nUp = nDown = 0;
        nNewestSocket = CURL_SOCKET_BAD;
        pUpload = pFile;
        bSilent = bReadFailed = false;
        strReply.clear();
    }
    void Moved() { lastMoved = Clock::now(); }
    bool Aborted() const { return pAbort && pAbort->load(); }
    // True, for good, once nothing has moved for the bound.
    bool Silent() {
        bSilent = bSilent || Clock::now() - lastMoved > std::chrono::milliseconds(nSilenceMs);
        return bSilent;
    }

    // At the end of the file: the data connection's last bytes may still wait in this
    // machine's send queue, which a slow line empties slowly. The upload ends (and the
    // server's final reply is waited for) once the server has taken them all; while
    // they keep going, the line is not silent.
    bool WaitUntilSent() {
        Moved();
        int queued = -1;
        for (;;) {
            int now = 0;
            if (nNewestSocket == CURL_SOCKET_BAD || ::ioctl(nNewestSocket, SIOCOUTQ, &now) != 0 ||
                now == 0) {
                return true;
            }
            if (queued >= 0 && now < queued) {
                Moved();
            }
            queued = now;
            if (Aborted() || Silent()) {
                return false;
            }
            std::this_thread::sleep_for(SendPoll);
        }
    }

    static int Progress(void* pSelf, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        auto* self = static_cast<CWatch*>(pSelf);
        if (self->Aborted()) {
            return 1;
        }
        if (up != self->nUp || down != self->nDown) {
            self->nUp = up;
            self->nDown = down;
            self->Moved();
        }
        return self->Silent() ? 1 : 0;
    }

    // Every line on the control connection and every block of data is a byte moved. Only
    // the server's replies are kept: the client's lines hold the password.
    static int Debug(CURL*, curl_infotype type, char* pData, size_t size, void* pSelf) {
        auto* self = static_cast<CWatch*>(pSelf);
        if (type == CURLINFO_TEXT) {
            return 0;
        }
        self->Moved();
        if (type == CURLINFO_HEADER_IN) {
            const std::string line = Trim(std::string(pData, size));
            if (!line.empty()) {
                self->strReply = line;
            }
        }
        return 0;
    }

    static curl_socket_t OpenSocket(void* pSelf, curlsocktype, curl_sockaddr* pAddress) {
        auto* self = static_cast<CWatch*>(pSelf);
        std::lock_guard lock(self->socketsMutex);
        if (self->bInterrupted) {
            return CURL_SOCKET_BAD;
        }
        const curl_socket_t socket =
            ::socket(pAddress->family, pAddress->socktype | SOCK_CLOEXEC, pAddress->protocol);
        if (socket != CURL_SOCKET_BAD) {
            self->openSockets.insert(socket);
        }
        return socket;
    }
    // Closed under the lock, so Interrupt never reaches a number the system gave again.
    static int CloseSocket(void* pSelf, curl_socket_t socket) {
        auto* self = static_cast<CWatch*>(pSelf);
        std::lock_guard lock(self->socketsMutex);
        self->openSockets.erase(socket);
        return ::close(socket);
    }
    void Interrupt() {
        std::lock_guard lock(socketsMutex);
        bInterrupted = true;
        for (const curl_socket_t socket : openSockets) {
            ::shutdown(socket, SHUT_RDWR);
        }
    }

    static int SocketMade(void* pSelf, curl_socket_t socket, curlsocktype) {
        static_cast<CWatch*>(pSelf)->nNewestSocket = socket;
        return CurlSocketCloseOnExec(socket);
    }

    static size_t Read(char* pBuffer, size_t size, size_t count, void* pSelf) {
        auto* self = static_cast<CWatch*>(pSelf);
        const size_t got = std::fread(pBuffer, size, count, self->pUpload);
        if (got > 0) {
            self->Moved();
            return got;
        }
        if (std::ferror(self->pUpload)) {
            self->bReadFailed = true;
            return CURL_READFUNC_ABORT;
        }
        return self->WaitUntilSent() ? 0 : CURL_READFUNC_ABORT;
    }
};

std::string CFtpSession::ServerUrl(const std::string& server) {
    return server.find(FtpScheme) == std::string::npos ? FtpScheme + server : server;
}

std::unique_ptr<CFtpSession> CFtpSession::Open(const std::string& url) {
    if (!InitCurl()) {
        return nullptr;
    }
    std::string serverUrl = CurlServerUrl(url, "ftp");
    if (serverUrl.empty()) {
        return nullptr;
    }
    CURL* pCurl = curl_easy_init();
    if (!pCurl) {
        return nullptr;
    }
    return std::unique_ptr<CFtpSession>(new CFtpSession(pCurl, std::move(serverUrl)));
}

CFtpSession::CFtpSession(CURL* pCurl, std::string serverUrl)
    : m_pCurl(pCurl), m_strServerUrl(std::move(serverUrl)), m_pWatch(std::make_unique<CWatch>()) {
    SetCurlSocketOptions(m_pCurl);
    curl_easy_setopt(m_pCurl, CURLOPT_OPENSOCKETFUNCTION, &CWatch::OpenSocket);
    curl_easy_setopt(m_pCurl, CURLOPT_OPENSOCKETDATA, m_pWatch.get());
    curl_easy_setopt(m_pCurl, CURLOPT_CLOSESOCKETFUNCTION, &CWatch::CloseSocket);
    curl_easy_setopt(m_pCurl, CURLOPT_CLOSESOCKETDATA, m_pWatch.get());
    curl_easy_setopt(m_pCurl, CURLOPT_SOCKOPTFUNCTION, &CWatch::SocketMade);
    curl_easy_setopt(m_pCurl, CURLOPT_SOCKOPTDATA, m_pWatch.get());
    curl_easy_setopt(m_pCurl, CURLOPT_PROTOCOLS_STR, "ftp");
    // One connection in the handle's cache: a new one made in place of a closed one ends
    // the old, so curl can never go back to it.
    curl_easy_setopt(m_pCurl, CURLOPT_MAXCONNECTS, 1L);
    SetPassive(false);
    // One CWD for the whole directory; curl skips it while the directory stays the same
    // on a kept connection, and redoes it after a reconnect.
    curl_easy_setopt(m_pCurl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(m_pCurl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_READFUNCTION, &CWatch::Read);
    curl_easy_setopt(m_pCurl, CURLOPT_READDATA, m_pWatch.get());
    curl_easy_setopt(m_pCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFOFUNCTION, &CWatch::Progress);
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFODATA, m_pWatch.get());
    // The debug stream is where every line of the control connection passes.
    curl_easy_setopt(m_pCurl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_DEBUGFUNCTION, &CWatch::Debug);
    curl_easy_setopt(m_pCurl, CURLOPT_DEBUGDATA, m_pWatch.get());
    ApplyBounds();
}

CFtpSession::~CFtpSession() {
    // Given up (the camera closes): the connection ends without the QUIT exchange, which a
    // server that stopped answering would make wait for the whole reply bound.
    if (m_pWatch->Aborted()) {
        m_pWatch->Interrupt();
    }
    curl_easy_cleanup(m_pCurl);
}

void CFtpSession::Interrupt() {
    m_pWatch->Interrupt();
}

void CFtpSession::SetBounds(const CFtpBounds& bounds) {
    m_bounds = bounds;
    ApplyBounds();
}

void CFtpSession::SetPassive(bool bPassive) {
    // Active mode listens on the address of the control connection.
    curl_easy_setopt(m_pCurl, CURLOPT_FTPPORT, bPassive ? nullptr : "-");
}

void CFtpSession::ApplyBounds() {
    m_pWatch->nSilenceMs = m_bounds.nSilenceMs;
    curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT_MS, m_bounds.nConnectMs);
    curl_easy_setopt(m_pCurl, CURLOPT_SERVER_RESPONSE_TIMEOUT, LongestTransferS);
    curl_easy_setopt(m_pCurl, CURLOPT_ACCEPTTIMEOUT_MS, m_bounds.nSilenceMs);
}

bool CFtpSession::Connect(const CFtpLogin& login, const std::string& directory,
                          std::string& error) {
    if (login.bAnonymous) {
        // No user name given: curl logs in as "anonymous" with its own e-mail password.
        curl_easy_setopt(m_pCurl, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(m_pCurl, CURLOPT_PASSWORD, nullptr);
    } else {
        // A line break would end the USER or PASS command and start another one.
        if (HasLineBreak(login.strUser) || HasLineBreak(login.strPassword)) {
            error = "The user name or password holds a line break";
            return false;
        }
        curl_easy_setopt(m_pCurl, CURLOPT_USERNAME, login.strUser.c_str());
        curl_easy_setopt(m_pCurl, CURLOPT_PASSWORD, login.strPassword.c_str());
    }
    m_strPassword = login.bAnonymous ? std::string() : login.strPassword;

    m_strDirectory.clear();
    const std::string wanted = RemoteDirectory(directory);
    int code = CURLE_REMOTE_ACCESS_DENIED;
    if (!wanted.empty()) {
        code = Perform(wanted + "/", nullptr);
        if (code == CURLE_OK) {
            m_strDirectory = wanted;
        }
    }
    // No directory, one that cannot be entered or one that cannot even be named (a control
    // character in it): the login directory.
    if (code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_URL_MALFORMAT) {
        code = Perform("", nullptr);
    }
    if (code != CURLE_OK) {
        error = FailureText(code);
        return false;
    }
    return true;
}

bool CFtpSession::PutFile(const std::string& localPath) {
    std::string error;
    return PutFile(localPath, error);
}

bool CFtpSession::PutFile(const std::string& localPath, std::string& error) {
    const std::string name = FileName(localPath);
    if (name.empty()) {
        error = "no file name";
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pFile(std::fopen(localPath.c_str(), "rbe"),
                                                          &std::fclose);
    struct stat status {};
    if (!pFile || ::fstat(::fileno(pFile.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "the local file cannot be read";
        return false;
    }
    const std::string remotePath = m_strDirectory.empty() ? name : m_strDirectory + "/" + name;
    const int code = Perform(remotePath, pFile.get());
    if (code != CURLE_OK) {
        error = FailureText(code);
    }
    return code == CURLE_OK;
}

void CFtpSession::SetAbortFlag(const std::atomic<bool>* pAbort) {
    m_pWatch->pAbort = pAbort;
}

std::string CFtpSession::FailureText(int code) const {
    const CWatch& watch = *m_pWatch;
    std::string text;
    if (watch.bSilent) {
        text = NoAnswerText(m_bounds.nSilenceMs);
    } else if (watch.bReadFailed) {
        text = "the local file cannot be read";
    } else {
        curl_off_t connected = 0;
        curl_easy_getinfo(m_pCurl, CURLINFO_CONNECT_TIME_T, &connected);
        text = CurlConnectionFailure(m_pCurl, code,
                                     connected == 0 ? m_bounds.nConnectMs : m_bounds.nSilenceMs);
    }
    if (text.empty()) {
        const std::string reply = IsRefusal(watch.strReply) ? ": " + watch.strReply : "";
        switch (CURLcode(code)) {
        case CURLE_LOGIN_DENIED:
            text = "login refused" + reply;
            break;
        case CURLE_UPLOAD_FAILED:
            text = "the server refused the file" + reply;
            break;
        case CURLE_FTP_PORT_FAILED:
            text = "active mode failed" + reply + ActiveModeHint;
            break;
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_ACCEPT_TIMEOUT:
            text = "the server did not connect back (active mode)" + reply + ActiveModeHint;
            break;
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_FTP_CANT_GET_HOST:
            text = "passive mode failed" + reply;
            break;
        default:
            text = curl_easy_strerror(CURLcode(code)) + reply;
            break;
        }
    }
    return CutText(HideSecret(text, m_strPassword), ErrorTextMax);
}

int CFtpSession::Perform(const std::string& remotePath, std::FILE* pUpload) {
    // The whole remote path is escaped, so no character of a file or directory name can
    // change what the URL means; a leading "/" (as %2F) makes the path absolute.
    char* pEscaped = curl_easy_escape(m_pCurl, remotePath.c_str(), int(remotePath.size()));
    if (!pEscaped) {
        return CURLE_OUT_OF_MEMORY;
    }
    const std::string url = m_strServerUrl + "/" + pEscaped;
    curl_free(pEscaped);
    curl_easy_setopt(m_pCurl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_UPLOAD, pUpload ? 1L : 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, pUpload ? 0L : 1L);
    // No size: curl reads to the end of the file, so the end can wait for the send queue.
    curl_easy_setopt(m_pCurl, CURLOPT_INFILESIZE_LARGE, curl_off_t(-1));
    // A connection the server has closed since the last call is replaced, logging in and
    // entering the directory again.
    curl_easy_setopt(m_pCurl, CURLOPT_FRESH_CONNECT, IsClosedByServer(m_pCurl) ? 1L : 0L);
    m_pWatch->Start(pUpload);
    return curl_easy_perform(m_pCurl);
}

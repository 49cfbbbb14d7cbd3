#include "net/FtpSession.h"

#include "net/CurlSupport.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <memory>
#include <poll.h>
#include <sys/stat.h>

namespace {

constexpr const char* FtpScheme = "ftp://";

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
std::string TrimDirectory(std::string directory) {
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    return directory;
}

std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text of a failure, cut to the message limit, with every trace of the password
// blanked out in case a server echoes it.
std::string ErrorText(int code, const char* pDetail, const std::string& password) {
    const std::string text = pDetail && *pDetail ? pDetail : curl_easy_strerror(CURLcode(code));
    return CutText(HideSecret(text, password), CFtpSession::ErrorTextMax);
}

// Progress callback: a non-zero answer makes curl end the call in progress.
int AbortProgress(void* pAbort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(pAbort)->load() ? 1 : 0;
}

} // namespace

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
    : m_pCurl(pCurl), m_strServerUrl(std::move(serverUrl)) {
    SetCurlSocketOptions(m_pCurl);
    curl_easy_setopt(m_pCurl, CURLOPT_PROTOCOLS_STR, "ftp");
    // One connection in the handle's cache: a new one made in place of a closed one ends
    // the old, so curl can never go back to it.
    curl_easy_setopt(m_pCurl, CURLOPT_MAXCONNECTS, 1L);
    // Active mode on the address of the control connection.
    curl_easy_setopt(m_pCurl, CURLOPT_FTPPORT, "-");
    // One CWD for the whole directory; curl skips it while the directory stays the same
    // on a kept connection, and redoes it after a reconnect.
    curl_easy_setopt(m_pCurl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(m_pCurl, CURLOPT_TRANSFERTEXT, 0L);
    ApplyBounds();
}

CFtpSession::~CFtpSession() {
    curl_easy_cleanup(m_pCurl);
}

void CFtpSession::SetBounds(const CFtpBounds& bounds) {
    m_bounds = bounds;
    ApplyBounds();
}

void CFtpSession::ApplyBounds() {
    curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT_MS, m_bounds.nConnectMs);
    curl_easy_setopt(m_pCurl, CURLOPT_SERVER_RESPONSE_TIMEOUT, m_bounds.nResponseS);
    curl_easy_setopt(m_pCurl, CURLOPT_ACCEPTTIMEOUT_MS, m_bounds.nResponseS * 1000);
    curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_LIMIT, StallBytesPerSecond);
    curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_TIME, m_bounds.nStallS);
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
    const std::string password = login.bAnonymous ? std::string() : login.strPassword;
    m_strPassword = password;

    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(m_pCurl, CURLOPT_ERRORBUFFER, detail);
    m_strDirectory.clear();
    const std::string wanted = TrimDirectory(directory);
    int code = CURLE_REMOTE_ACCESS_DENIED;
    if (!wanted.empty()) {
        code = Perform(wanted + "/", nullptr, 0);
        if (code == CURLE_OK) {
            m_strDirectory = wanted;
        }
    }
    // No directory, one that cannot be entered or one that cannot even be named (a control
    // character in it): the login directory.
    if (code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_URL_MALFORMAT) {
        detail[0] = '\0';
        code = Perform("", nullptr, 0);
    }
    curl_easy_setopt(m_pCurl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) {
        error = ErrorText(code, detail, password);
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
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(m_pCurl, CURLOPT_ERRORBUFFER, detail);
    const int code = Perform(remotePath, pFile.get(), status.st_size);
    curl_easy_setopt(m_pCurl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) {
        error = ErrorText(code, detail, m_strPassword);
    }
    return code == CURLE_OK;
}

void CFtpSession::SetAbortFlag(const std::atomic<bool>* pAbort) {
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFOFUNCTION, pAbort ? &AbortProgress : nullptr);
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(pAbort));
    curl_easy_setopt(m_pCurl, CURLOPT_NOPROGRESS, pAbort ? 0L : 1L);
}

int CFtpSession::Perform(const std::string& remotePath, std::FILE* pUpload, long long nSize) {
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
    curl_easy_setopt(m_pCurl, CURLOPT_READDATA, pUpload);
    curl_easy_setopt(m_pCurl, CURLOPT_INFILESIZE_LARGE, curl_off_t(pUpload ? nSize : -1));
    // A connection the server has closed since the last call is replaced, logging in and
    // entering the directory again.
    curl_easy_setopt(m_pCurl, CURLOPT_FRESH_CONNECT, IsClosedByServer(m_pCurl) ? 1L : 0L);
    return curl_easy_perform(m_pCurl);
}

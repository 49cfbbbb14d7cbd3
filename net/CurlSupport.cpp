#include "net/CurlSupport.h"

#include "platform/ConnectionCheck.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/socket.h>

namespace {

struct CUrlDeleter {
    void operator()(CURLU* pUrl) const { curl_url_cleanup(pUrl); }
};

// One part of a parsed URL; empty when absent.
std::string UrlPart(CURLU* pUrl, CURLUPart part) {
    char* pText = nullptr;
    if (curl_url_get(pUrl, part, &pText, 0) != CURLUE_OK || !pText) {
        return {};
    }
    std::string text(pText);
    curl_free(pText);
    return text;
}

curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* pAddress) {
    return ::socket(pAddress->family, pAddress->socktype | SOCK_CLOEXEC, pAddress->protocol);
}

int SetSocketOptions(void*, curl_socket_t socket, curlsocktype) {
    return CurlSocketCloseOnExec(socket);
}

long OsErrno(CURL* pCurl) {
    long error = 0;
    return curl_easy_getinfo(pCurl, CURLINFO_OS_ERRNO, &error) == CURLE_OK ? error : 0;
}

bool IsOneOf(const std::string& word, const std::string& list) {
    std::istringstream words(list);
    std::string candidate;
    while (words >> candidate) {
        if (candidate == word) {
            return true;
        }
    }
    return false;
}

} // namespace

int CurlSocketCloseOnExec(int socket) {
    return ::fcntl(socket, F_SETFD, FD_CLOEXEC) == 0 ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

std::string CurlConnectionFailure(CURL* pCurl, int code, long silenceMs) {
    const long error = OsErrno(pCurl);
    switch (CURLcode(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "server name not found";
    case CURLE_COULDNT_CONNECT:
        if (error == ETIMEDOUT) {
            return NoAnswerText(silenceMs);
        }
        return error != 0 ? ErrnoText(int(error)) : "cannot connect";
    case CURLE_OPERATION_TIMEDOUT:
        return NoAnswerText(silenceMs);
    case CURLE_PEER_FAILED_VERIFICATION: {
        long result = 0;
        curl_easy_getinfo(pCurl, CURLINFO_SSL_VERIFYRESULT, &result);
        // A certificate that passed its check failed on its name, which libcurl checks itself.
        const std::string problem = CertificateProblemText(result);
        return problem.empty() ? "certificate is for another name" : problem;
    }
    case CURLE_SSL_CONNECT_ERROR:
        return "TLS handshake failed";
    case CURLE_SSL_CACERT_BADFILE:
        return "the system's certificate authorities cannot be read";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return error != 0 ? "connection lost: " + ErrnoText(int(error)) : "connection lost";
    default:
        return {};
    }
}

bool InitCurl() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

void SetCurlSocketOptions(CURL* pCurl) {
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pCurl, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
    curl_easy_setopt(pCurl, CURLOPT_SOCKOPTFUNCTION, &SetSocketOptions);
}

std::string CurlServerUrl(const std::string& url, const std::string& schemes) {
    std::unique_ptr<CURLU, CUrlDeleter> pUrl(curl_url());
    if (!pUrl || curl_url_set(pUrl.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return {};
    }
    const std::string scheme = UrlPart(pUrl.get(), CURLUPART_SCHEME);
    const std::string host = UrlPart(pUrl.get(), CURLUPART_HOST);
    if (!IsOneOf(scheme, schemes) || host.empty()) {
        return {};
    }
    std::string serverUrl = scheme + "://" + host;
    if (const std::string port = UrlPart(pUrl.get(), CURLUPART_PORT); !port.empty()) {
        serverUrl += ":" + port;
    }
    return serverUrl;
}

#include "net/SmtpClient.h"

#include "net/CurlSupport.h"
#include "net/MailServer.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace {

constexpr const char* PlainScheme = "smtp://";

struct CCurlDeleter {
    void operator()(CURL* pCurl) const { curl_easy_cleanup(pCurl); }
};

struct CListDeleter {
    void operator()(curl_slist* pList) const { curl_slist_free_all(pList); }
};

// The message handed to libcurl piece by piece.
struct CUpload {
    const std::string* pText = nullptr;
    size_t nOffset = 0;
};

size_t ReadMessage(char* pBuffer, size_t size, size_t count, void* pUser) {
    auto* pUpload = static_cast<CUpload*>(pUser);
    const size_t room = size * count;
    const size_t left = pUpload->pText->size() - pUpload->nOffset;
    const size_t n = left < room ? left : room;
    std::memcpy(pBuffer, pUpload->pText->data() + pUpload->nOffset, n);
    pUpload->nOffset += n;
    return n;
}

// Keeps the server's last reply line; what the client sends (its AUTH lines among it) is
// never looked at.
int WatchReplies(CURL*, curl_infotype type, char* pData, size_t size, void* pUser) {
    if (type == CURLINFO_HEADER_IN) {
        const std::string line = Trim(std::string(pData, size));
        if (!line.empty()) {
            *static_cast<std::string*>(pUser) = line;
        }
    }
    return 0;
}

int CheckAbort(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* pAbort = static_cast<const std::atomic<bool>*>(pUser);
    return pAbort && pAbort->load() ? 1 : 0;
}

void SetTls(CURL* pCurl, const CMailServer& server) {
    const bool plain = server.strUrl.rfind(PlainScheme, 0) == 0;
    // Certificates and host names stay verified (libcurl's default); STARTTLS is either
    // required or not used, never tried and silently dropped.
    curl_easy_setopt(pCurl, CURLOPT_USE_SSL,
                     long(plain && !server.bStartTls ? CURLUSESSL_NONE : CURLUSESSL_ALL));
}

void SetBounds(CURL* pCurl, const CSmtpBounds& bounds) {
    curl_easy_setopt(pCurl, CURLOPT_CONNECTTIMEOUT_MS, bounds.nConnectMs);
    curl_easy_setopt(pCurl, CURLOPT_SERVER_RESPONSE_TIMEOUT, bounds.nResponseS);
    curl_easy_setopt(pCurl, CURLOPT_TIMEOUT_MS, bounds.nTotalMs);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_LIMIT, CSmtpClient::StallBytesPerSecond);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_TIME, bounds.nStallS);
}

std::string Answer(CURL* pCurl, CURLcode code, const char* pDetail, const std::string& reply,
                   const CMailServer& server, const CSmtpBounds& bounds) {
    std::string text;
    const std::string& password = server.strPassword;
    if (code != CURLE_OK) {
        // A failure to reach the server in words a user can act on; the server's own
        // refusals in its words.
        curl_off_t connected = 0;
        curl_easy_getinfo(pCurl, CURLINFO_CONNECT_TIME_T, &connected);
        text = CurlConnectionFailure(pCurl, code,
                                     connected == 0 ? bounds.nConnectMs : bounds.nResponseS * 1000);
        if (text.empty()) {
            text = *pDetail ? pDetail : curl_easy_strerror(code);
        }
        if (!reply.empty() && text.find(reply) == std::string::npos) {
            text += ": " + reply;
        }
    } else {
        text = reply;
    }
    return CutText(HideSecret(text, password), CSmtpClient::AnswerTextMax);
}

// The envelope recipients as libcurl lists them; null when there are none.
curl_slist* RecipientList(const std::vector<std::string>& recipients) {
    curl_slist* pList = nullptr;
    for (const std::string& recipient : recipients) {
        curl_slist* pNext = curl_slist_append(pList, ("<" + recipient + ">").c_str());
        if (!pNext) {
            break;
        }
        pList = pNext;
    }
    return pList;
}

void SetServer(CURL* pCurl, const std::string& url, const CMailServer& server,
               const CSmtpBounds& bounds) {
    SetCurlSocketOptions(pCurl);
    curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(pCurl, CURLOPT_URL, url.c_str());
    SetTls(pCurl, server);
    SetBounds(pCurl, bounds);
    if (!server.strUser.empty()) {
        curl_easy_setopt(pCurl, CURLOPT_USERNAME, server.strUser.c_str());
        curl_easy_setopt(pCurl, CURLOPT_PASSWORD, server.strPassword.c_str());
    }
}

// What one transfer watches: the server's replies, an abort, curl's error text.
void SetWatchers(CURL* pCurl, std::string* pReply, const std::atomic<bool>* pAbort, char* pDetail) {
    curl_easy_setopt(pCurl, CURLOPT_VERBOSE, pReply ? 1L : 0L);
    curl_easy_setopt(pCurl, CURLOPT_DEBUGFUNCTION, pReply ? &WatchReplies : nullptr);
    curl_easy_setopt(pCurl, CURLOPT_DEBUGDATA, pReply);
    curl_easy_setopt(pCurl, CURLOPT_NOPROGRESS, pReply ? 0L : 1L);
    curl_easy_setopt(pCurl, CURLOPT_XFERINFOFUNCTION, &CheckAbort);
    curl_easy_setopt(pCurl, CURLOPT_XFERINFODATA, pAbort);
    curl_easy_setopt(pCurl, CURLOPT_ERRORBUFFER, pDetail);
}

} // namespace

bool CSmtpClient::Send(const CMailServer& server, const std::string& from,
                       const std::vector<std::string>& recipients, const std::string& message,
                       std::string& answer, const CSmtpBounds& bounds,
                       const std::atomic<bool>* pAbort) {
    const std::string url = server.ServerUrl();
    if (url.empty()) {
        answer = "not an smtp:// or smtps:// URL";
        return false;
    }
    std::unique_ptr<CURL, CCurlDeleter> pCurl(InitCurl() ? curl_easy_init() : nullptr);
    if (!pCurl) {
        answer = "libcurl cannot be set up";
        return false;
    }
    std::unique_ptr<curl_slist, CListDeleter> pRecipients(RecipientList(recipients));
    CURL* p = pCurl.get();
    SetServer(p, url, server, bounds);
    const std::string sender = "<" + from + ">";
    curl_easy_setopt(p, CURLOPT_MAIL_FROM, sender.c_str());
    curl_easy_setopt(p, CURLOPT_MAIL_RCPT, pRecipients.get());
    CUpload upload{&message, 0};
    curl_easy_setopt(p, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(p, CURLOPT_READFUNCTION, &ReadMessage);
    curl_easy_setopt(p, CURLOPT_READDATA, &upload);
    curl_easy_setopt(p, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    std::string reply;
    char detail[CURL_ERROR_SIZE] = "";
    SetWatchers(p, &reply, pAbort, detail);
    const CURLcode code = curl_easy_perform(p);
    // The handle says QUIT when it is cleaned up; by then these locals are gone.
    SetWatchers(p, nullptr, nullptr, nullptr);
    answer = Answer(p, code, detail, reply, server, bounds);
    return code == CURLE_OK;
}

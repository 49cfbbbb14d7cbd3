#include "net/OnvifSoap.h"

#include "net/CurlSupport.h"
#include "platform/Text.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <random>
#include <sstream>
#include <sys/random.h>

namespace {

constexpr size_t MaxUrlLength = 2048;
constexpr size_t NonceBytes = 16;
constexpr size_t MaxReasonLength = 200;
constexpr long HttpOk = 200;
constexpr long HttpUnauthorized = 401;
constexpr long HttpForbidden = 403;
constexpr const char* WrongLogin = "wrong user or password";
constexpr const char* LoginNeeded = "the camera needs a user and password";
constexpr const char* SoapNs = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* SecurityNs =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* UtilityNs =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* DigestType = "http://docs.oasis-open.org/wss/2004/01/"
                                   "oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr const char* Base64Type = "http://docs.oasis-open.org/wss/2004/01/"
                                   "oasis-200401-wss-soap-message-security-1.0#Base64Binary";

struct CUrlDeleter {
    void operator()(CURLU* pUrl) const { curl_url_cleanup(pUrl); }
};
using CUrlHandle = std::unique_ptr<CURLU, CUrlDeleter>;

CUrlHandle ParseUrl(const std::string& url) {
    CUrlHandle pUrl(curl_url());
    // Any scheme parses (rtsps is none of libcurl's own); the caller checks which it is.
    if (!pUrl || curl_url_set(pUrl.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                     CURLUE_OK) {
        return nullptr;
    }
    return pUrl;
}

std::string UrlPart(CURLU* pUrl, CURLUPart part) {
    char* pText = nullptr;
    if (curl_url_get(pUrl, part, &pText, 0) != CURLUE_OK || pText == nullptr) {
        return {};
    }
    std::string text(pText);
    curl_free(pText);
    return text;
}

bool Contains(const std::string& text, const char* word) {
    return AsciiLower(text).find(word) != std::string::npos;
}

std::string Base64(const std::string& bytes) {
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    encoded.resize(static_cast<size_t>(std::max(length, 0)));
    return encoded;
}

std::string RandomBytes(size_t count) {
    std::string bytes(count, '\0');
    if (::getrandom(bytes.data(), count, 0) != static_cast<ssize_t>(count)) {
        std::random_device device;
        for (char& byte : bytes) {
            byte = static_cast<char>(device());
        }
    }
    return bytes;
}

std::string UtcTime(std::time_t when) {
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text.data();
}

std::string Seconds(std::chrono::milliseconds time) {
    const long long ms = time.count();
    std::ostringstream text;
    if (ms % 1000 == 0) {
        text << ms / 1000;
    } else {
        text.precision(1);
        text << std::fixed << static_cast<double>(ms) / 1000.0;
    }
    text << " s";
    return text.str();
}

std::string Megabytes(size_t bytes) {
    constexpr size_t Megabyte = 1024 * 1024;
    return bytes % Megabyte == 0 ? std::to_string(bytes / Megabyte) + " MB"
                                 : std::to_string(bytes) + " bytes";
}

// The reply kept in memory, cut off once it passes the limit.
struct CReply {
    std::string strText;
    size_t nMax = 0;
    bool bTooLarge = false;
};

size_t KeepReply(char* pData, size_t size, size_t count, void* pUser) {
    auto* pReply = static_cast<CReply*>(pUser);
    const size_t bytes = size * count;
    if (pReply->strText.size() + bytes > pReply->nMax) {
        pReply->bTooLarge = true;
        return 0; // libcurl ends the transfer
    }
    pReply->strText.append(pData, bytes);
    return bytes;
}

// A SOAP 1.2 fault (Code/Value, Subcode/Value..., Reason/Text) or 1.1 one (faultcode,
// faultstring).
struct CFault {
    std::string strCodes;
    std::string strReason;
};

bool ReadFault(pugi::xml_node body, CFault& fault) {
    const pugi::xml_node node = ChildNamed(body, "Fault");
    if (!node) {
        return false;
    }
    for (pugi::xml_node code = ChildNamed(node, "Code"); code; code = ChildNamed(code, "Subcode")) {
        fault.strCodes += NodeText(ChildNamed(code, "Value"), MaxReasonLength) + " ";
    }
    fault.strCodes += NodeText(ChildNamed(node, "faultcode"), MaxReasonLength);
    fault.strReason = NodeText(ChildNamed(ChildNamed(node, "Reason"), "Text"), MaxReasonLength);
    if (fault.strReason.empty()) {
        fault.strReason = NodeText(ChildNamed(node, "faultstring"), MaxReasonLength);
    }
    if (fault.strReason.empty()) {
        fault.strReason = Trim(fault.strCodes);
    }
    return true;
}

bool IsLoginFault(const CFault& fault) {
    for (const char* word : {"notauthorized", "failedauthentication", "unauthorized"}) {
        if (Contains(fault.strCodes, word)) {
            return true;
        }
    }
    return Contains(fault.strReason, "authoriz") || Contains(fault.strReason, "authentic");
}

} // namespace

bool IsUrlOfScheme(const std::string& url, const std::string& schemes) {
    if (url.empty() || url.size() > MaxUrlLength ||
        std::any_of(url.begin(), url.end(),
                    [](unsigned char c) { return c <= ' ' || c == 0x7F; })) {
        return false;
    }
    const CUrlHandle pUrl = ParseUrl(url);
    if (!pUrl || UrlPart(pUrl.get(), CURLUPART_HOST).empty()) {
        return false;
    }
    const std::string scheme = AsciiLower(UrlPart(pUrl.get(), CURLUPART_SCHEME));
    std::istringstream words(schemes);
    std::string word;
    while (words >> word) {
        if (word == scheme) {
            return true;
        }
    }
    return false;
}

std::string UrlHost(const std::string& url) {
    const CUrlHandle pUrl = ParseUrl(url);
    return pUrl ? AsciiLower(UrlPart(pUrl.get(), CURLUPART_HOST)) : std::string();
}

std::string RebaseUrl(const std::string& url, const std::string& base) {
    const CUrlHandle pUrl = ParseUrl(url);
    const CUrlHandle pBase = ParseUrl(base);
    if (!pUrl || !pBase) {
        return base;
    }
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        const std::string value = UrlPart(pBase.get(), part);
        curl_url_set(pUrl.get(), part, value.empty() ? nullptr : value.c_str(),
                     CURLU_NON_SUPPORT_SCHEME);
    }
    const std::string rebased = UrlPart(pUrl.get(), CURLUPART_URL);
    return rebased.empty() ? base : rebased;
}

std::string UrlWithoutLogin(const std::string& url) {
    const CUrlHandle pUrl = ParseUrl(url);
    if (!pUrl) {
        return url;
    }
    curl_url_set(pUrl.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(pUrl.get(), CURLUPART_PASSWORD, nullptr, 0);
    const std::string bare = UrlPart(pUrl.get(), CURLUPART_URL);
    return bare.empty() ? url : bare;
}

std::string OnvifPasswordDigest(const std::string& nonce, const std::string& created,
                                const std::string& password) {
    const std::string input = nonce + created + password;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
        return {};
    }
    return Base64(std::string(reinterpret_cast<const char*>(digest.data()), length));
}

void COnvifSoapClient::CCurlDeleter::operator()(void* pCurl) const {
    curl_easy_cleanup(pCurl);
}

COnvifSoapClient::COnvifSoapClient(COnvifLogin login, COnvifOptions options)
    : m_pCurl(InitCurl() ? curl_easy_init() : nullptr), m_login(std::move(login)),
      m_options(options) {}

COnvifSoapClient::~COnvifSoapClient() = default;

std::string COnvifSoapClient::SecurityHeader() const {
    const std::string nonce = RandomBytes(NonceBytes);
    const std::string created =
        UtcTime(std::time(nullptr) + static_cast<std::time_t>(m_clockOffset.count()));
    return std::string("<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"") + SecurityNs +
           "\" xmlns:wsu=\"" + UtilityNs + "\"><wsse:UsernameToken><wsse:Username>" +
           MarkupEscape(m_login.strUser) + "</wsse:Username><wsse:Password Type=\"" + DigestType +
           "\">" + OnvifPasswordDigest(nonce, created, m_login.strPassword) +
           "</wsse:Password><wsse:Nonce EncodingType=\"" + Base64Type + "\">" + Base64(nonce) +
           "</wsse:Nonce><wsu:Created>" + created + "</wsu:Created></wsse:UsernameToken>" +
           "</wsse:Security>";
}

std::string COnvifSoapClient::Envelope(const char* ns, const std::string& operation,
                                       const std::string& content, bool bSigned) const {
    std::string envelope = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                       "<s:Envelope xmlns:s=\"") +
                           SoapNs + "\" xmlns:tt=\"" + OnvifSchemaNs + "\"><s:Header>";
    if (bSigned && !m_login.strUser.empty()) {
        envelope += SecurityHeader();
    }
    envelope += "</s:Header><s:Body><m:" + operation + " xmlns:m=\"" + ns + "\">" + content +
                "</m:" + operation + "></s:Body></s:Envelope>";
    return envelope;
}

bool COnvifSoapClient::Post(const std::string& url, const std::string& action,
                            const std::string& envelope, bool bHttpDigest, std::string& reply,
                            long& status, bool& bDigestOffered, std::string& error) {
    CURL* pCurl = m_pCurl.get();
    if (pCurl == nullptr) {
        error = "cannot set up HTTP";
        return false;
    }
    CReply answer;
    answer.nMax = m_options.nMaxReplyBytes;
    std::array<char, CURL_ERROR_SIZE> curlError{};
    curl_slist* pHeaders = nullptr;
    const std::string contentType =
        "Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"";
    pHeaders = curl_slist_append(pHeaders, contentType.c_str());
    // No "Expect: 100-continue" pause before the body.
    pHeaders = curl_slist_append(pHeaders, "Expect:");

    curl_easy_reset(pCurl);
    SetCurlSocketOptions(pCurl);
    curl_easy_setopt(pCurl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(pCurl, CURLOPT_HTTPHEADER, pHeaders);
    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDS, envelope.c_str());
    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &KeepReply);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(pCurl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(m_options.nMaxReplyBytes));
    curl_easy_setopt(pCurl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.timeout.count()));
    curl_easy_setopt(pCurl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(m_options.timeout.count()));
    curl_easy_setopt(pCurl, CURLOPT_ERRORBUFFER, curlError.data());
    if (bHttpDigest) {
        // HTTP digest only: a device that asks for basic never gets the password in clear.
        curl_easy_setopt(pCurl, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
        curl_easy_setopt(pCurl, CURLOPT_USERNAME, m_login.strUser.c_str());
        curl_easy_setopt(pCurl, CURLOPT_PASSWORD, m_login.strPassword.c_str());
    }
    const CURLcode code = curl_easy_perform(pCurl);
    curl_slist_free_all(pHeaders);
    curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &status);
    long offered = 0;
    curl_easy_getinfo(pCurl, CURLINFO_HTTPAUTH_AVAIL, &offered);
    bDigestOffered = (offered & CURLAUTH_DIGEST) != 0;
    // The login is not kept in the handle between calls.
    curl_easy_setopt(pCurl, CURLOPT_PASSWORD, "");

    if (answer.bTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        error = "reply too large (over " + Megabytes(m_options.nMaxReplyBytes) + ")";
        return false;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        error = "no answer for " + Seconds(m_options.timeout);
        return false;
    }
    if (code != CURLE_OK) {
        const std::string server = UrlHost(url);
        const std::string detail =
            curlError[0] != '\0' ? curlError.data() : curl_easy_strerror(code);
        error = HideSecret("cannot reach " + server + ": " + detail, m_login.strPassword);
        return false;
    }
    reply = std::move(answer.strText);
    return true;
}

bool COnvifSoapClient::Call(const std::string& url, const char* ns, const std::string& operation,
                            const std::string& content, bool bSigned, pugi::xml_document& document,
                            pugi::xml_node& response, std::string& error) {
    std::string reply;
    long status = 0;
    m_eFailure = EOnvifFailure::Transport;
    bool digestOffered = false;
    const std::string action = std::string(ns) + "/" + operation;
    if (!Post(url, action, Envelope(ns, operation, content, bSigned), false, reply, status,
              digestOffered, error)) {
        return false;
    }
    // HTTP digest only once the device asks for it: libcurl sends a POST that waits for a
    // challenge without its body, which devices that read only the token refuse.
    if (status == HttpUnauthorized && digestOffered && !m_login.strUser.empty() &&
        !Post(url, action, Envelope(ns, operation, content, bSigned), true, reply, status,
              digestOffered, error)) {
        return false;
    }
    const bool loginRefused = status == HttpUnauthorized || status == HttpForbidden;
    pugi::xml_node body;
    std::string parseError;
    if (!ParseEnvelope(reply, document, body, parseError)) {
        if (loginRefused) {
            m_eFailure = EOnvifFailure::Login;
            error = m_login.strUser.empty() ? LoginNeeded : WrongLogin;
        } else {
            m_eFailure = EOnvifFailure::NotOnvif;
            error = status == HttpOk
                        ? parseError
                        : std::string(NotOnvifAnswer) + "HTTP " + std::to_string(status);
        }
        return false;
    }
    CFault fault;
    if (ReadFault(body, fault)) {
        if (loginRefused || IsLoginFault(fault)) {
            m_eFailure = EOnvifFailure::Login;
            error = m_login.strUser.empty() ? LoginNeeded : WrongLogin;
        } else {
            m_eFailure = EOnvifFailure::Fault;
            error = HideSecret("the camera refused " + operation + ": " + fault.strReason,
                               m_login.strPassword);
        }
        return false;
    }
    if (loginRefused) {
        m_eFailure = EOnvifFailure::Login;
        error = m_login.strUser.empty() ? LoginNeeded : WrongLogin;
        return false;
    }
    response = ChildNamed(body, operation + "Response");
    if (!response) {
        m_eFailure = EOnvifFailure::NotOnvif;
        error = std::string(NotOnvifAnswer) + "no " + operation + "Response";
        return false;
    }
    m_eFailure = EOnvifFailure::None;
    return true;
}

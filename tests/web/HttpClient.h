#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One answer as libcurl received it: the status, the headers by lower-case name (the last
// of a name), the Set-Cookie lines and the body.
struct CHttpAnswer {
    long nStatus = 0;
    std::map<std::string, std::string> headers;
    std::vector<std::string> aCookies;
    std::string strBody;
    CURLcode eResult = CURLE_OK;

    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// A real HTTP client (libcurl) for the server's tests: requests with a cookie, a body, extra
// headers, TLS checked against a given certificate.
class CHttpClient {
public:
    explicit CHttpClient(std::string base) : m_strBase(std::move(base)) {}

    std::string m_strCookie; // "ombrelix_session=..." sent with every request when set
    std::string m_strCaFile; // the certificate a TLS server must present
    long m_nTimeoutMs = 10000;

    CHttpAnswer Get(const std::string& path, const std::vector<std::string>& headers = {}) {
        return Request("GET", path, "", headers);
    }
    CHttpAnswer Post(const std::string& path, const std::string& body,
                     const std::vector<std::string>& headers = {
                         "Content-Type: application/x-www-form-urlencoded"}) {
        return Request("POST", path, body, headers);
    }
    // Logs in and keeps the session cookie; the answer of the login.
    CHttpAnswer Login(const std::string& user, const std::string& password) {
        CHttpAnswer answer = Post("/api/login", "user=" + user + "&password=" + password);
        for (const std::string& cookie : answer.aCookies) {
            m_strCookie = cookie.substr(0, cookie.find(';'));
        }
        return answer;
    }

    // Streams a GET until onData returns false (or the timeout); the status in the answer.
    CHttpAnswer Stream(const std::string& path,
                       const std::function<bool(const std::string& chunk)>& onData) {
        m_fnData = onData;
        CHttpAnswer answer = Request("GET", path, "", {});
        m_fnData = nullptr;
        return answer;
    }

    CHttpAnswer Request(const std::string& method, const std::string& path, const std::string& body,
                        const std::vector<std::string>& headers) {
        CHttpAnswer answer;
        CURL* curl = curl_easy_init();
        curl_slist* list = nullptr;
        for (const std::string& header : headers) {
            list = curl_slist_append(list, header.c_str());
        }
        if (!m_strCookie.empty()) {
            list = curl_slist_append(list, ("Cookie: " + m_strCookie).c_str());
        }
        const std::string url = m_strBase + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_nTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CHttpClient::OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CHttpClient::OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
        if (!m_strCaFile.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, m_strCaFile.c_str());
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        }
        m_pAnswer = &answer;
        answer.eResult = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.nStatus);
        m_pAnswer = nullptr;
        curl_slist_free_all(list);
        curl_easy_cleanup(curl);
        return answer;
    }

private:
    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* client = static_cast<CHttpClient*>(self);
        const std::string chunk(data, size * count);
        if (client->m_fnData) {
            return client->m_fnData(chunk) ? size * count : 0;
        }
        client->m_pAnswer->strBody += chunk;
        return size * count;
    }
    static size_t OnHeader(char* data, size_t size, size_t count, void* target) {
        auto* answer = static_cast<CHttpAnswer*>(target);
        std::string line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (name == "set-cookie") {
                answer->aCookies.push_back(value);
            }
            answer->headers[name] = value;
        }
        return size * count;
    }

    std::string m_strBase;
    std::function<bool(const std::string&)> m_fnData;
    CHttpAnswer* m_pAnswer = nullptr;
};

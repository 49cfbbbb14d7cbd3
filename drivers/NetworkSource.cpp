#include "drivers/NetworkSource.h"

#include "platform/AppConfig.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

constexpr const char* SchemeEnd = "://";
constexpr const char* NetworkSchemes[] = {"rtsp", "http", "https"};
constexpr const char* TransportUdp = "udp";
constexpr const char* TransportTcp = "tcp";
constexpr int MaxNumberedSources = 1000; // far beyond any list; ends a damaged file's scan
constexpr int DefaultRtspPort = 554;
constexpr int DefaultHttpPort = 80;
constexpr int DefaultHttpsPort = 443;
constexpr int MaxPort = 65535;

// Where the authority (host part) of url starts and ends; npos when url has no scheme.
bool FindAuthority(const std::string& url, size_t& start, size_t& end) {
    const size_t scheme = url.find(SchemeEnd);
    if (scheme == std::string::npos) {
        return false;
    }
    start = scheme + std::char_traits<char>::length(SchemeEnd);
    end = url.find_first_of("/?#", start);
    if (end == std::string::npos) {
        end = url.size();
    }
    return true;
}

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string PercentEncode(const std::string& text) {
    constexpr const char* Hex = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += Hex[c >> 4];
            encoded += Hex[c & 0xF];
        }
    }
    return encoded;
}

std::string PercentDecode(const std::string& text) {
    std::string decoded;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '%' && k + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[k + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[k + 2]))) {
            decoded += static_cast<char>(std::stoi(text.substr(k + 1, 2), nullptr, 16));
            k += 2;
        } else {
            decoded += text[k];
        }
    }
    return decoded;
}

// The URL's scheme in lower case; empty when it names no host after "://".
std::string SchemeOf(const std::string& url) {
    const size_t scheme = url.find(SchemeEnd);
    if (scheme == std::string::npos || scheme + 3 >= url.size()) {
        return "";
    }
    return AsciiLower(url.substr(0, scheme));
}

} // namespace

bool IsNetworkUrl(const std::string& url) {
    const std::string name = SchemeOf(url);
    return std::find(std::begin(NetworkSchemes), std::end(NetworkSchemes), name) !=
           std::end(NetworkSchemes);
}

bool IsRtspUrl(const std::string& url) {
    return SchemeOf(url) == NetworkSchemes[0];
}

bool IsHttpsUrl(const std::string& url) {
    return SchemeOf(url) == NetworkSchemes[2];
}

std::string StripCredentials(const std::string& url) {
    size_t start = 0;
    size_t end = 0;
    if (!FindAuthority(url, start, end)) {
        return url;
    }
    const size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < start || end == start) {
        return url;
    }
    return url.substr(0, start) + url.substr(at + 1);
}

bool UrlHostPort(const std::string& url, std::string& host, int& port) {
    size_t start = 0;
    size_t end = 0;
    if (!FindAuthority(url, start, end)) {
        return false;
    }
    const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start && at < end) {
        start = at + 1;
    }
    std::string authority = url.substr(start, end - start);
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    std::string portText;
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        portText = authority.substr(colon + 1);
        authority.erase(colon);
    }
    if (authority.size() > 1 && authority.front() == '[' && authority.back() == ']') {
        authority = authority.substr(1, authority.size() - 2);
    }
    const std::string scheme = SchemeOf(url);
    port = scheme == NetworkSchemes[0]
               ? DefaultRtspPort
               : (scheme == NetworkSchemes[2] ? DefaultHttpsPort : DefaultHttpPort);
    if (!portText.empty()) {
        port = std::atoi(portText.c_str());
    }
    host = authority;
    return !host.empty() && port > 0 && port <= MaxPort;
}

bool SplitCredentials(const std::string& url, std::string& user, std::string& password) {
    size_t start = 0;
    size_t end = 0;
    if (!FindAuthority(url, start, end) || end == start) {
        return false;
    }
    const size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < start) {
        return false;
    }
    const std::string login = url.substr(start, at - start);
    const size_t colon = login.find(':');
    user = PercentDecode(login.substr(0, colon));
    password = colon == std::string::npos ? "" : PercentDecode(login.substr(colon + 1));
    return true;
}

std::string CNetworkSource::Description() const {
    return strName.empty() ? StripCredentials(strUrl) : strName;
}

bool CNetworkSource::HasSubStream() const {
    return IsNetworkUrl(strSubUrl);
}

CNetworkSource CNetworkSource::SubStream() const {
    CNetworkSource sub = *this;
    sub.strUrl = strSubUrl;
    sub.strSubUrl.clear();
    return sub;
}

std::string CNetworkSource::OpenUrl() const {
    size_t start = 0;
    size_t end = 0;
    if (strUser.empty() || !FindAuthority(strUrl, start, end)) {
        return strUrl;
    }
    const std::string bare = StripCredentials(strUrl);
    return bare.substr(0, start) + PercentEncode(strUser) + ":" + PercentEncode(strPassword) + "@" +
           bare.substr(start);
}

std::vector<CNetworkSource> ReadNetworkSources(const CAppConfig& config) {
    std::vector<CNetworkSource> sources;
    for (int n = 1; n <= MaxNumberedSources; ++n) {
        const std::string number = std::to_string(n);
        if (!config.Has(SourcesSection, "url" + number)) {
            break;
        }
        CNetworkSource source;
        source.strUrl = Trim(config.Get(SourcesSection, "url" + number), LineBlanks);
        source.strName = Trim(config.Get(SourcesSection, "name" + number), LineBlanks);
        source.strUser = config.Get(SourcesSection, "user" + number);
        source.strPassword = config.Get(SourcesSection, "password" + number);
        source.eTransport =
            Trim(config.Get(SourcesSection, "transport" + number), LineBlanks) == TransportUdp
                ? ENetworkTransport::Udp
                : ENetworkTransport::Tcp;
        source.strCaFile = Trim(config.Get(SourcesSection, "cafile" + number), LineBlanks);
        source.strSubUrl = Trim(config.Get(SourcesSection, "sub" + number), LineBlanks);
        source.nNumber = n;
        if (IsNetworkUrl(source.strUrl)) {
            sources.push_back(std::move(source));
        }
    }
    return sources;
}

void WriteNetworkSources(CAppConfig& config, const std::vector<CNetworkSource>& sources) {
    for (const char* key : {"name", "url", "sub", "user", "password", "transport", "cafile"}) {
        config.RemovePrefix(SourcesSection, key);
    }
    int n = 0;
    for (const CNetworkSource& source : sources) {
        const std::string number = std::to_string(++n);
        config.Set(SourcesSection, "name" + number, source.strName);
        config.Set(SourcesSection, "url" + number, source.strUrl);
        if (!source.strSubUrl.empty()) {
            config.Set(SourcesSection, "sub" + number, source.strSubUrl);
        }
        config.Set(SourcesSection, "user" + number, source.strUser);
        config.Set(SourcesSection, "password" + number, source.strPassword);
        config.Set(SourcesSection, "transport" + number,
                   source.eTransport == ENetworkTransport::Udp ? TransportUdp : TransportTcp);
        if (!source.strCaFile.empty()) {
            config.Set(SourcesSection, "cafile" + number, source.strCaFile);
        }
    }
}

std::vector<CNetworkSource> ParseNetworkItems(const std::string& list) {
    std::vector<CNetworkSource> sources;
    const size_t prefix = std::char_traits<char>::length(NetworkItemPrefix);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string item = Trim(list.substr(start, end - start), LineBlanks);
        if (item.rfind(NetworkItemPrefix, 0) == 0 && IsNetworkUrl(item.substr(prefix))) {
            CNetworkSource source;
            source.strUrl = item.substr(prefix);
            sources.push_back(std::move(source));
        }
        start = end + 1;
    }
    return sources;
}

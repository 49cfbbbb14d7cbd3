#pragma once

#include <string>
#include <vector>

class CAppConfig;

enum class ENetworkTransport { Tcp, Udp };

// One network camera: what the user lists in Preferences (ombrelix.conf [sources]) or
// names in OMBRELIX_VIDEO_DRIVERS as "url:URL".
struct CNetworkSource {
    std::string strName; // the source's description; empty: the URL without credentials
    std::string strUrl;  // rtsp://, http:// or https://, possibly with user:password@
    std::string strUser;
    std::string strPassword;
    ENetworkTransport eTransport = ENetworkTransport::Tcp; // RTSP only
    // HTTPS: a PEM file of the certificates to trust for this camera (its own self-signed
    // one, say); empty: the system's certificate authorities. The certificate is always
    // checked, so a password never goes to a server that only claims to be the camera.
    std::string strCaFile;
    // The camera's second, smaller stream (sub<N>), with the same login, transport and
    // certificate; empty: none. With one, the pictures come from it and the stream of strUrl
    // (the main stream) is only read for what takes its packets as they are (clips).
    std::string strSubUrl{};
    // Where it stands in [sources] (name1, url1, cafile1, ...); 0 for a "url:" item. Only
    // said in messages: it is no setting of the camera, so equality passes over it.
    int nNumber = 0;

    bool operator==(const CNetworkSource& other) const {
        return strName == other.strName && strUrl == other.strUrl && strUser == other.strUser &&
               strPassword == other.strPassword && eTransport == other.eTransport &&
               strCaFile == other.strCaFile && strSubUrl == other.strSubUrl;
    }
    // True when a sub-stream is set and is a URL the driver opens.
    bool HasSubStream() const;
    // The same camera with the sub-stream as its URL (and no sub-stream of its own).
    CNetworkSource SubStream() const;
    // The name, or the URL without its credentials when there is none.
    std::string Description() const;
    // The URL FFmpeg opens: the user and password (percent-encoded) in its authority.
    // Only ever handed to FFmpeg, never shown.
    std::string OpenUrl() const;
};

constexpr const char* SourcesSection = "sources";
constexpr const char* NetworkItemPrefix = "url:";

// True for the schemes the network driver opens: rtsp, http, https.
bool IsNetworkUrl(const std::string& url);
// True for an rtsp:// URL (the scheme in any case), which has a transport to choose.
bool IsRtspUrl(const std::string& url);
// True for an https:// URL (the scheme in any case), whose certificate is checked.
bool IsHttpsUrl(const std::string& url);
// The URL without "user:password@", for every place a URL is shown or reported.
std::string StripCredentials(const std::string& url);
// The host and port a URL names (the scheme's own port when it names none: 554 for rtsp,
// 80 for http, 443 for https); false when it names no host.
bool UrlHostPort(const std::string& url, std::string& host, int& port);
// The user and password written into url (percent-decoded); false when it has none.
bool SplitCredentials(const std::string& url, std::string& user, std::string& password);

// The system's bundle of certificate authorities.
constexpr const char* SystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// The numbered entries name1, url1, sub1, user1, password1, transport1, cafile1, name2, ... of
// [sources], in number order up to the first missing url; entries whose URL is not a
// network URL are passed over.
std::vector<CNetworkSource> ReadNetworkSources(const CAppConfig& config);
// Replaces every numbered entry of [sources] by sources, numbered from 1.
void WriteNetworkSources(CAppConfig& config, const std::vector<CNetworkSource>& sources);
// The "url:URL" items of an OMBRELIX_VIDEO_DRIVERS value, in list order.
std::vector<CNetworkSource> ParseNetworkItems(const std::string& list);

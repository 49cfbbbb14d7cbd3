#include "net/OnvifClient.h"

#include "net/OnvifSoap.h"
#include "platform/Text.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

constexpr size_t MaxProfiles = 64;
constexpr size_t MaxShownUrl = 120;
constexpr size_t MaxTokenLength = 256;
// A sub-stream is for detection: below this, pictures are too small to watch.
constexpr int MinSubWidth = 320;
constexpr int MinSubHeight = 180;
constexpr const char* StreamSchemes = "rtsp rtsps";
constexpr const char* SnapshotSchemes = "http https";

int IntOf(pugi::xml_node node) {
    return std::clamp(node.text().as_int(0), 0, 1 << 16);
}

long long Area(const COnvifProfile& profile) {
    return static_cast<long long>(profile.nWidth) * profile.nHeight;
}

// The device's UTC clock from a GetSystemDateAndTime answer; false when it names none.
bool ReadDeviceTime(pugi::xml_node response, std::time_t& when) {
    const pugi::xml_node utc = FindNamed(response, "UTCDateTime");
    const pugi::xml_node date = ChildNamed(utc, "Date");
    const pugi::xml_node time = ChildNamed(utc, "Time");
    if (!date || !time) {
        return false;
    }
    std::tm parts{};
    parts.tm_year = ChildNamed(date, "Year").text().as_int(0) - 1900;
    parts.tm_mon = ChildNamed(date, "Month").text().as_int(0) - 1;
    parts.tm_mday = ChildNamed(date, "Day").text().as_int(0);
    parts.tm_hour = ChildNamed(time, "Hour").text().as_int(0);
    parts.tm_min = ChildNamed(time, "Minute").text().as_int(0);
    parts.tm_sec = ChildNamed(time, "Second").text().as_int(0);
    if (parts.tm_year < 70 || parts.tm_mon < 0 || parts.tm_mday < 1) {
        return false;
    }
    when = ::timegm(&parts);
    return when != static_cast<std::time_t>(-1);
}

std::vector<COnvifProfile> ReadProfiles(pugi::xml_node response) {
    std::vector<COnvifProfile> profiles;
    for (pugi::xml_node node = response.first_child(); node && profiles.size() < MaxProfiles;
         node = node.next_sibling()) {
        if (LocalName(node.name()) != "Profiles") {
            continue;
        }
        COnvifProfile profile;
        profile.strToken = CleanText(node.attribute("token").value(), MaxTokenLength);
        profile.strName = NodeText(ChildNamed(node, "Name"), MaxTokenLength);
        const pugi::xml_node encoder = ChildNamed(node, "VideoEncoderConfiguration");
        profile.strEncoding = NodeText(ChildNamed(encoder, "Encoding"), MaxTokenLength);
        const pugi::xml_node resolution = ChildNamed(encoder, "Resolution");
        profile.nWidth = IntOf(ChildNamed(resolution, "Width"));
        profile.nHeight = IntOf(ChildNamed(resolution, "Height"));
        if (!profile.strToken.empty()) {
            profiles.push_back(std::move(profile));
        }
    }
    return profiles;
}

// The main profile has the largest picture (the first of equals); the sub profile the
// smallest one below it that is still fit to watch, or the smallest below it at all.
void ChooseProfiles(const std::vector<COnvifProfile>& profiles, COnvifProfile& main,
                    COnvifProfile& sub) {
    main = profiles.front();
    for (const COnvifProfile& profile : profiles) {
        if (Area(profile) > Area(main)) {
            main = profile;
        }
    }
    const COnvifProfile* pBest = nullptr;
    bool bestFit = false;
    for (const COnvifProfile& profile : profiles) {
        if (Area(profile) == 0 || Area(profile) >= Area(main)) {
            continue;
        }
        const bool fit = profile.nWidth >= MinSubWidth && profile.nHeight >= MinSubHeight;
        if (pBest == nullptr || (fit && !bestFit) ||
            (fit == bestFit && Area(profile) < Area(*pBest))) {
            pBest = &profile;
            bestFit = fit;
        }
    }
    sub = pBest != nullptr ? *pBest : COnvifProfile();
}

class CStreamAsker {
public:
    CStreamAsker(const std::string& serviceUrl, const COnvifLogin& login,
                 const COnvifOptions& options)
        : m_strServiceUrl(serviceUrl), m_client(login, options) {}

    bool Ask(COnvifStreams& streams, std::string& error) {
        streams = COnvifStreams();
        if (!IsUrlOfScheme(m_strServiceUrl, SnapshotSchemes)) {
            error = "the camera's service address is not an http:// or https:// URL";
            return false;
        }
        if (!ReadClock(error) || !FindMediaService(error)) {
            return false;
        }
        std::vector<COnvifProfile> profiles;
        if (!AskProfiles(profiles, error)) {
            return false;
        }
        ChooseProfiles(profiles, streams.main, streams.sub);
        if (!AskUri("GetStreamUri", streams.main, StreamSchemes, streams.strMainUrl, error) ||
            (!streams.sub.strToken.empty() &&
             !AskUri("GetStreamUri", streams.sub, StreamSchemes, streams.strSubUrl, error))) {
            return false;
        }
        std::string snapshotError;
        if (!AskUri("GetSnapshotUri", streams.main, SnapshotSchemes, streams.strSnapshotUrl,
                    snapshotError) &&
            streams.strMainUrl.empty() && streams.strSubUrl.empty()) {
            error = snapshotError;
            return false;
        }
        if (streams.strMainUrl.empty() && !streams.strSubUrl.empty()) {
            streams.strMainUrl = std::move(streams.strSubUrl);
            streams.main = std::move(streams.sub);
            streams.strSubUrl.clear();
            streams.sub = COnvifProfile();
        }
        if (streams.strSubUrl.empty()) {
            streams.sub = COnvifProfile();
        }
        if (streams.strMainUrl.empty() && streams.strSnapshotUrl.empty()) {
            error =
                m_strRefused.empty() ? "the camera names no stream and no snapshot" : m_strRefused;
            return false;
        }
        return true;
    }

private:
    // Tokens are dated by the camera's clock; a camera that does not tell its time is
    // asked with ours.
    bool ReadClock(std::string& error) {
        pugi::xml_document document;
        pugi::xml_node response;
        if (!m_client.Call(m_strServiceUrl, OnvifDeviceNs, "GetSystemDateAndTime", "", false,
                           document, response, error)) {
            return m_client.LastFailure() != EOnvifFailure::Transport;
        }
        std::time_t deviceTime = 0;
        if (ReadDeviceTime(response, deviceTime)) {
            m_client.SetClockOffset(std::chrono::seconds(deviceTime - std::time(nullptr)));
        }
        return true;
    }

    // The media service the device names; on the device's own host, so the login never
    // goes to another machine. A device that names none serves media where it is.
    bool FindMediaService(std::string& error) {
        pugi::xml_document document;
        pugi::xml_node response;
        m_strMediaUrl = m_strServiceUrl;
        if (!m_client.Call(m_strServiceUrl, OnvifDeviceNs, "GetCapabilities",
                           "<m:Category>Media</m:Category>", true, document, response, error)) {
            return m_client.LastFailure() == EOnvifFailure::Fault;
        }
        const std::string media =
            NodeText(ChildNamed(FindNamed(response, "Media"), "XAddr"), MaxShownUrl * 16);
        if (IsUrlOfScheme(media, SnapshotSchemes)) {
            m_strMediaUrl = UrlHost(media) == UrlHost(m_strServiceUrl)
                                ? media
                                : RebaseUrl(media, m_strServiceUrl);
        }
        return true;
    }

    bool AskProfiles(std::vector<COnvifProfile>& profiles, std::string& error) {
        pugi::xml_document document;
        pugi::xml_node response;
        if (!m_client.Call(m_strMediaUrl, OnvifMediaNs, "GetProfiles", "", true, document, response,
                           error)) {
            return false;
        }
        profiles = ReadProfiles(response);
        if (profiles.empty()) {
            error = "the camera has no media profile";
            return false;
        }
        return true;
    }

    // The profile's URL of one kind in url; url stays empty when the camera refuses the
    // call or names a URL of another scheme. False only when the camera is not usable.
    bool AskUri(const std::string& operation, const COnvifProfile& profile, const char* schemes,
                std::string& url, std::string& error) {
        const bool stream = operation == "GetStreamUri";
        std::string content =
            stream ? "<m:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
                     "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></m:StreamSetup>"
                   : "";
        content += "<m:ProfileToken>" + MarkupEscape(profile.strToken) + "</m:ProfileToken>";
        pugi::xml_document document;
        pugi::xml_node response;
        if (!m_client.Call(m_strMediaUrl, OnvifMediaNs, operation, content, true, document,
                           response, error)) {
            const EOnvifFailure failure = m_client.LastFailure();
            if (m_strRefused.empty()) {
                m_strRefused = error;
            }
            return failure != EOnvifFailure::Transport && failure != EOnvifFailure::Login;
        }
        const std::string named =
            NodeText(ChildNamed(ChildNamed(response, "MediaUri"), "Uri"), MaxShownUrl * 16);
        if (IsUrlOfScheme(named, schemes)) {
            url = UrlWithoutLogin(named);
        } else if (m_strRefused.empty()) {
            m_strRefused = std::string("the camera's ") + (stream ? "stream" : "snapshot") +
                           " URL is not " +
                           (stream ? "an rtsp:// or rtsps://" : "an http:// or https://") +
                           " URL: " + CleanText(UrlWithoutLogin(named), MaxShownUrl);
        }
        return true;
    }

    std::string m_strServiceUrl;
    std::string m_strMediaUrl;
    std::string m_strRefused; // the first reason a URL was not taken
    COnvifSoapClient m_client;
};

} // namespace

std::string COnvifProfile::Description() const {
    std::string text = strName.empty() ? strToken : strName;
    if (nWidth > 0 && nHeight > 0) {
        text += " " + std::to_string(nWidth) + " x " + std::to_string(nHeight);
    }
    if (!strEncoding.empty()) {
        text += " " + strEncoding;
    }
    return text;
}

bool AskOnvifStreams(const std::string& serviceUrl, const COnvifLogin& login,
                     COnvifStreams& streams, std::string& error, const COnvifOptions& options) {
    CStreamAsker asker(serviceUrl, login, options);
    return asker.Ask(streams, error);
}

#include "web/WebSettings.h"

#include "platform/AppConfig.h"
#include "platform/Text.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>

namespace {

constexpr const char* LocalhostName = "localhost";
constexpr const char* LocalhostAddress = "127.0.0.1";
constexpr int MaxPort = 65535;

} // namespace

bool CListenAddress::Loopback() const {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(strHost, error);
    if (error) {
        return false;
    }
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
            .is_loopback();
    }
    return address.is_loopback();
}

bool CListenAddress::Any() const {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(strHost, error);
    return !error && address.is_unspecified();
}

std::string CListenAddress::Text() const {
    const bool v6 = strHost.find(':') != std::string::npos;
    return (v6 ? "[" + strHost + "]" : strHost) + ":" + std::to_string(nPort);
}

bool ParseListenAddress(const std::string& written, CListenAddress& address, std::string& error) {
    const std::string text = Trim(written, LineBlanks);
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "'" + text + "' is not ADDRESS:PORT";
        return false;
    }
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    int number = 0;
    const auto [end, code] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || code != std::errc() || end != port.data() + port.size() || number < 1 ||
        number > MaxPort) {
        error = "'" + port + "' is not a port (1 to 65535)";
        return false;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        error = "an IPv6 address is written in brackets: [" + host + "]:" + port;
        return false;
    }
    if (host == LocalhostName) {
        host = LocalhostAddress;
    }
    boost::system::error_code bad;
    const auto parsed = boost::asio::ip::make_address(host, bad);
    if (bad) {
        error = "'" + host + "' is not an IP address";
        return false;
    }
    address.strHost = parsed.to_string();
    address.nPort = static_cast<uint16_t>(number);
    return true;
}

CWebSettings CWebSettings::FromConfig(const CAppConfig& config) {
    CWebSettings settings;
    settings.strListen = config.Get(WebSection, "listen");
    settings.strCert = config.Get(WebSection, "cert");
    settings.strKey = config.Get(WebSection, "key");
    settings.nFps = static_cast<int>(std::clamp<long long>(
        config.GetInt(WebSection, "web_fps", DefaultWebFps), MinWebFps, MaxWebFps));
    settings.nWidth = static_cast<int>(std::clamp<long long>(
        config.GetInt(WebSection, "web_width", DefaultWebWidth), MinWebWidth, MaxWebWidth));
    return settings;
}

std::string WebConfigFolder() {
    const std::string conf = CAppConfig::DefaultPath();
    return conf.substr(0, conf.rfind('/')) + "/web";
}

std::string LocalWebViewUrl(const CAppConfig& config) {
    const CWebSettings settings = CWebSettings::FromConfig(config);
    CListenAddress address;
    std::string error;
    if (settings.strListen.empty() || !ParseListenAddress(settings.strListen, address, error)) {
        return "";
    }
    const bool tls = !address.Loopback() || !settings.strCert.empty() || !settings.strKey.empty();
    if (address.Any()) {
        address.strHost = address.strHost.find(':') != std::string::npos ? "::1" : "127.0.0.1";
    }
    return std::string(tls ? "https://" : "http://") + address.Text() + "/";
}

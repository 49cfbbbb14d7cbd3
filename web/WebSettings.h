#pragma once

#include <cstdint>
#include <string>

class CAppConfig;

// The [web] section of ombrelix.conf: where the web view listens, its certificate and the
// rate and size of its live pictures. The users are sections of their own (WebUsers.h).
constexpr const char* WebSection = "web";
constexpr int DefaultWebFps = 5;
constexpr int DefaultWebWidth = 1280;
constexpr int MinWebFps = 1;
constexpr int MaxWebFps = 30;
constexpr int MinWebWidth = 160;
constexpr int MaxWebWidth = 3840;

// An address to listen on: an IPv4 or IPv6 literal (IPv6 in brackets before the port) or
// "localhost", and a port.
struct CListenAddress {
    std::string strHost; // as an address literal, IPv6 without brackets
    uint16_t nPort = 0;

    // 127.0.0.0/8 or ::1: the only addresses served without TLS.
    bool Loopback() const;
    // True for 0.0.0.0 and ::, which listen on every address of the machine.
    bool Any() const;
    // "host:port", IPv6 in brackets.
    std::string Text() const;
    bool operator==(const CListenAddress&) const = default;
};

// Reads "ADDRESS:PORT"; false with the reason in error for anything else (a host name other
// than localhost, a port outside 1..65535, text around it).
bool ParseListenAddress(const std::string& text, CListenAddress& address, std::string& error);

struct CWebSettings {
    std::string strListen; // as written; empty: the web view is off
    std::string strCert;   // PEM files named by cert= and key=; empty: self-signed
    std::string strKey;
    int nFps = DefaultWebFps;
    int nWidth = DefaultWebWidth;

    // The [web] keys; rates and widths outside their bounds are brought within them.
    static CWebSettings FromConfig(const CAppConfig& config);
    bool operator==(const CWebSettings&) const = default;
};

// $XDG_CONFIG_HOME/ombrelix/web (default ~/.config/ombrelix/web): where the self-signed
// certificate is made.
std::string WebConfigFolder();

// The address a browser on this machine opens for the web view of config (the Help menu's
// "Open web view"): its scheme by the TLS rule, a loopback address for one that listens on
// every address; empty when the web view is off or its address does not read.
std::string LocalWebViewUrl(const CAppConfig& config);

#pragma once

#include "net/OnvifClient.h"
#include "net/OnvifXml.h"

#include <chrono>
#include <memory>
#include <string>

// The SOAP side of the ONVIF client (inside net/ only): URL checks, the login token and
// one bounded call.

constexpr const char* OnvifDeviceNs = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* OnvifMediaNs = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* OnvifSchemaNs = "http://www.onvif.org/ver10/schema";

// True when url parses with a host and its scheme (in any case) is one of schemes, a
// blank-separated list such as "rtsp rtsps". A URL with blanks or control characters, or
// longer than any camera's, is refused.
bool IsUrlOfScheme(const std::string& url, const std::string& schemes);
// The URL's host in lower case; empty when it does not parse.
std::string UrlHost(const std::string& url);
// url moved onto the scheme, host and port of base, keeping its own path and query; base
// when url does not parse.
std::string RebaseUrl(const std::string& url, const std::string& base);
// url without a login written into it.
std::string UrlWithoutLogin(const std::string& url);

// The WS-UsernameToken password digest: Base64(SHA-1(nonce + created + password)).
std::string OnvifPasswordDigest(const std::string& nonce, const std::string& created,
                                const std::string& password);

// How a call failed, which decides whether the next call is worth making.
enum class EOnvifFailure {
    None,
    Transport, // no connection, no answer in time, reply too large: the device is not usable
    Login,     // the device refused the login
    Fault,     // the device refused this call (it may not offer it)
    NotOnvif,  // the answer is no SOAP answer of the call
};

// One device's calls, over one connection kept open between them.
class COnvifSoapClient {
public:
    COnvifSoapClient(COnvifLogin login, COnvifOptions options);
    ~COnvifSoapClient();
    COnvifSoapClient(const COnvifSoapClient&) = delete;
    COnvifSoapClient& operator=(const COnvifSoapClient&) = delete;

    // The device's clock runs this far ahead of ours: login tokens are dated by its clock,
    // so a camera whose clock is off still takes them.
    void SetClockOffset(std::chrono::seconds offset) { m_clockOffset = offset; }

    // Calls operation of namespace ns at url with content inside the operation's element
    // (prefix "m:" for ns, "tt:" for the ONVIF schema). True with response, the body's
    // <operation>Response element; false with a reason to show.
    bool Call(const std::string& url, const char* ns, const std::string& operation,
              const std::string& content, bool bSigned, pugi::xml_document& document,
              pugi::xml_node& response, std::string& error);
    EOnvifFailure LastFailure() const { return m_eFailure; }

private:
    std::string Envelope(const char* ns, const std::string& operation, const std::string& content,
                         bool bSigned) const;
    std::string SecurityHeader() const;
    bool Post(const std::string& url, const std::string& action, const std::string& envelope,
              bool bHttpDigest, std::string& reply, long& status, bool& bDigestOffered,
              std::string& error);

    struct CCurlDeleter {
        void operator()(void* pCurl) const;
    };
    std::unique_ptr<void, CCurlDeleter> m_pCurl;
    COnvifLogin m_login;
    COnvifOptions m_options;
    std::chrono::seconds m_clockOffset{0};
    EOnvifFailure m_eFailure = EOnvifFailure::None;
};

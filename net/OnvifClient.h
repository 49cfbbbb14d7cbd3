#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Asking an ONVIF camera for what to watch: its device service names the media service,
// whose profiles give the stream and snapshot URLs. SOAP 1.2 over HTTP(S), the login as a
// WS-UsernameToken digest (and HTTP digest for devices that ask for it), never in clear.

struct COnvifLogin {
    std::string strUser; // empty: the device is asked without a login
    std::string strPassword;
};

// A media profile's picture, as the camera describes it.
struct COnvifProfile {
    std::string strToken;
    std::string strName;
    std::string strEncoding; // "H264", "JPEG", ...
    int nWidth = 0;
    int nHeight = 0;

    bool operator==(const COnvifProfile&) const = default;
    // "Name 1920 x 1080 H264", for showing.
    std::string Description() const;
};

// What the camera offers: every URL's scheme checked, no login in any of them.
struct COnvifStreams {
    std::string strMainUrl;     // rtsp:// or rtsps://, the largest picture; may be empty
    std::string strSubUrl;      // rtsp:// or rtsps://, a smaller picture; may be empty
    std::string strSnapshotUrl; // http:// or https://, one JPEG per request; may be empty
    COnvifProfile main;
    COnvifProfile sub;
};

struct COnvifOptions {
    // How long one call may take before the device counts as silent.
    std::chrono::milliseconds timeout{10000};
    // The largest answer read; a longer one is refused unread.
    size_t nMaxReplyBytes = 2 * 1024 * 1024;
};

// Asks the device service at serviceUrl (http:// or https://, as discovery found it) for
// its profiles and their stream and snapshot URLs. False with a reason to show ("wrong
// user or password", "no answer for 10 s", "reply too large", "not an ONVIF answer: ...")
// when the camera names neither a stream nor a snapshot. The login goes only to the host
// of serviceUrl; the password is in no reason.
bool AskOnvifStreams(const std::string& serviceUrl, const COnvifLogin& login,
                     COnvifStreams& streams, std::string& error, const COnvifOptions& options = {});

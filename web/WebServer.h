#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CAppConfig;
class IClock;
class IDiagnosticSink;
class CWebFeed;
class IWebCameras;

struct CWebServerOptions {
    // The process's clock (its monotonic time): sessions, login waits and the age of live
    // pictures, whose frames carry the cameras' time of the same clock. The machine's when
    // null; tests step their own.
    const IClock* pClock = nullptr;
    // Overrides [web] listen= for this process (--web-listen); empty: the file's.
    std::string strListen;
    // Where the pages are; empty: share/ombrelix/web beside the program's folder.
    std::string strPagesFolder;
    // Where the self-signed certificate is made; empty: WebConfigFolder().
    std::string strCertFolder;
    // Failures (address taken, no user, login waits) go there; standard error when null.
    const IDiagnosticSink* pDiagnostics = nullptr;
    // Start lines (the address, the certificate's fingerprint), for the shell to print.
    std::function<void(const std::string&)> fnNotice;
    int nIoThreads = 2;
    // A request's header must come this soon after its first byte (or the connection); a
    // kept-alive connection waits this long for its next request. Tests shorten them.
    std::chrono::milliseconds headerTimeout{10000};
    std::chrono::milliseconds idleTimeout{60000};
};

// What the server does now, for the shells (Help menu, Preferences).
struct CWebServerStatus {
    bool bRunning = false;
    std::string strUrl;            // "https://0.0.0.0:8443/", as listened on
    std::string strFingerprint;    // SHA-256 of the certificate under TLS, else empty
    std::string strError;          // why it does not run, when it should
    uint64_t nPicturesEncoded = 0; // live pictures made since the start (all cameras)
    int nConnections = 0;          // connections open now
};

// The web view of the process: pages, a JSON API, live pictures and live updates for the
// cameras the process runs, with accounts, sessions and TLS. Off until [web] listen= is
// set; needs a user; HTTPS on every address but loopback. One or two I/O threads serve
// every connection; live pictures are encoded on a thread of their own and password hashes
// checked on another, so neither delays a connection.
class CWebServer {
public:
    CWebServer(IWebCameras& cameras, CWebFeed& feed, CWebServerOptions options = {});
    ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Brings the server in line with ombrelix.conf: starts it when [web] listen= is set (or
    // the listen option) and a user exists, stops it when not, listens anew when the address
    // or certificate changed, and otherwise takes the users and picture settings as they are
    // now (sessions of a removed or changed user end). A failure to start is reported once,
    // and the process goes on without the web view. True when the server runs afterwards.
    bool Apply(const CAppConfig& config);
    // Closes every connection and stops the threads.
    void Stop();

    CWebServerStatus Status() const;
    // The port listened on; 0 when not running.
    uint16_t Port() const;

private:
    class CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};

#pragma once

#include "event/EventAction.h"
#include "web/WebCameraSet.h"
#include "web/WebFeed.h"
#include "web/WebServer.h"

#include <memory>
#include <string>

class CAppConfig;
class CCameraSet;
class IClock;

// The web view as a shell runs it over its camera set: the feed of the cameras' events,
// motion and health, the diagnostics sink that tells it, and the server, brought in line
// with ombrelix.conf at start, at SIGHUP and at Preferences OK. The shell hands Sink() to
// its sources and camera set and Actions() to the set, then Serve() once the set exists.
class CWebView {
public:
    // diagnostics takes every line on (and the server's own, such as an address that is
    // taken); listen is --web-listen (empty: [web] listen=). Both outlive the view.
    CWebView(const IDiagnosticSink& diagnostics, const IClock& clock, std::string listen);
    ~CWebView();
    CWebView(const CWebView&) = delete;
    CWebView& operator=(const CWebView&) = delete;

    // diagnostics, and the feed told of every failure of a camera or its source.
    const IDiagnosticSink& Sink() const { return m_sink; }
    // The feed only: for a sink of the shell's that passes its lines on itself (a window's
    // camera run) and tells the feed through this.
    const IDiagnosticSink& FeedOnly() const { return m_feedOnly; }
    // A sink that passes lines on to next and tells the feed: for a sink the shell sets
    // later (the window's status bar takes the sources' lines). It outlives neither.
    std::unique_ptr<IDiagnosticSink> Tee(const IDiagnosticSink& next) const;
    // The shell's chain of actions with the web view's action at its end.
    EventActionFactory Actions(EventActionFactory actions);

    // The server over the set's cameras (framesAlwaysKept as CWebCameraSet); notice takes
    // its start lines (its address, the certificate's fingerprint). Once.
    void Serve(CCameraSet& cameras, bool framesAlwaysKept,
               std::function<void(const std::string&)> notice);
    // As CWebServer::Apply; false before Serve.
    bool Apply(const CAppConfig& config);
    // Ends every connection; before the cameras stop.
    void Stop();
    CWebServerStatus Status() const;
    // The address a browser on this machine opens (LocalWebViewUrl), this process's
    // --web-listen in place of the file's when given.
    std::string LocalUrl(const CAppConfig& config) const;

private:
    // Tells the feed, passes nothing on.
    class CNowhereSink final : public IDiagnosticSink {
    public:
        void Report(const CDiagnostic&) const override {}
    };

    const IDiagnosticSink& m_diagnostics;
    const IClock& m_clock;
    const std::string m_strListen;
    mutable CWebFeed m_feed;
    CNowhereSink m_nowhere;
    CWebFeedSink m_sink;
    CWebFeedSink m_feedOnly;
    std::unique_ptr<CWebCameraSet> m_pCameras;
    std::unique_ptr<CWebServer> m_pServer;
};

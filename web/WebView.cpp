#include "web/WebView.h"

#include "platform/AppConfig.h"
#include "web/WebSettings.h"

CWebView::CWebView(const IDiagnosticSink& diagnostics, const IClock& clock, std::string listen)
    : m_diagnostics(diagnostics), m_clock(clock), m_strListen(std::move(listen)),
      m_sink(diagnostics, m_feed, clock), m_feedOnly(m_nowhere, m_feed, clock) {}

CWebView::~CWebView() {
    Stop();
}

std::unique_ptr<IDiagnosticSink> CWebView::Tee(const IDiagnosticSink& next) const {
    return std::make_unique<CWebFeedSink>(next, m_feed, m_clock);
}

EventActionFactory CWebView::Actions(EventActionFactory actions) {
    return WithWebAction(std::move(actions), m_feed);
}

void CWebView::Serve(CCameraSet& cameras, bool framesAlwaysKept,
                     std::function<void(const std::string&)> notice) {
    if (m_pServer) {
        return;
    }
    m_pCameras = std::make_unique<CWebCameraSet>(cameras, framesAlwaysKept);
    CWebServerOptions options;
    options.pClock = &m_clock;
    options.strListen = m_strListen;
    options.pDiagnostics = &m_diagnostics;
    options.fnNotice = std::move(notice);
    m_pServer = std::make_unique<CWebServer>(*m_pCameras, m_feed, std::move(options));
}

bool CWebView::Apply(const CAppConfig& config) {
    return m_pServer && m_pServer->Apply(config);
}

void CWebView::Stop() {
    if (m_pServer) {
        m_pServer->Stop();
    }
}

CWebServerStatus CWebView::Status() const {
    return m_pServer ? m_pServer->Status() : CWebServerStatus{};
}

std::string CWebView::LocalUrl(const CAppConfig& config) const {
    if (m_strListen.empty()) {
        return LocalWebViewUrl(config);
    }
    CAppConfig own = config;
    own.Set(WebSection, "listen", m_strListen);
    return LocalWebViewUrl(own);
}

#include "web/WebServer.h"

#include "platform/AppConfig.h"
#include "platform/DiagnosticSink.h"
#include "platform/Diagnostics.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "web/WebCertificate.h"
#include "web/WebConnection.h"
#include "web/WebFeed.h"
#include "web/WebJson.h"
#include "web/WebSettings.h"
#include "web/WebState.h"
#include "web/WebUsers.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr const char* NotStarted = "web view not started";
constexpr auto AcceptRetry = std::chrono::milliseconds(100);
// Enough descriptors for the connections the server allows, where the hard limit lets.
constexpr rlim_t WantedDescriptors = CServerState::MaxConnections + 256;

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < WantedDescriptors) {
        limit.rlim_cur = std::min(limit.rlim_max, WantedDescriptors);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string ClientAddress(const tcp::socket& socket) {
    boost::system::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    if (error) {
        return "";
    }
    const auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// What makes the server listen anew when it changes.
struct CListenKey {
    CListenAddress address;
    bool bTls = false;
    std::string strCert;
    std::string strKey;
    bool operator==(const CListenKey&) const = default;
};

} // namespace

class CWebServer::CImpl {
public:
    CImpl(IWebCameras& cameras, CWebFeed& feed, CWebServerOptions options)
        : m_cameras(cameras), m_feed(feed), m_options(std::move(options)),
          m_clock(m_options.pClock ? *m_options.pClock : m_systemClock),
          m_diagnostics(m_options.pDiagnostics ? *m_options.pDiagnostics : m_standardError),
          m_failures(m_diagnostics, "") {
        if (m_options.strPagesFolder.empty()) {
            m_options.strPagesFolder = CWebPages::DefaultFolder();
        }
        if (m_options.strCertFolder.empty()) {
            m_options.strCertFolder = WebConfigFolder();
        }
        m_options.nIoThreads = std::clamp(m_options.nIoThreads, 1, 4);
    }
    ~CImpl() { Stop(); }

    bool Apply(const CAppConfig& config) {
        const CWebSettings settings = CWebSettings::FromConfig(config);
        const std::string listen =
            m_options.strListen.empty() ? settings.strListen : m_options.strListen;
        std::vector<CWebUser> users = ReadWebUsers(config);
        if (listen.empty()) {
            Stop();
            m_failures.Clear(NotStarted);
            SetStatus({});
            return false;
        }
        CListenKey key;
        std::string error;
        if (!ParseListenAddress(listen, key.address, error)) {
            return Refuse(listen, error);
        }
        if (users.empty()) {
            return Refuse(key.address.Text(),
                          "no web user; add one with: ombrelix --web-user NAME");
        }
        key.strCert = settings.strCert;
        key.strKey = settings.strKey;
        key.bTls = !key.address.Loopback() || !settings.strCert.empty() || !settings.strKey.empty();
        if (m_pState && key == m_key) {
            m_pState->SetUsers(std::move(users));
            m_pState->m_live.Configure(settings.nFps, settings.nWidth);
            return true;
        }
        Stop();
        return Start(key, settings, std::move(users));
    }

    void Stop() {
        if (!m_pState) {
            return;
        }
        m_feed.Unsubscribe(m_nSubscription);
        m_pState->m_hasher.Stop();
        m_pState->m_live.Stop();
        m_pState->EndAllSinks();
        // The acceptor lives on its strand: it is closed there, and waited for.
        std::promise<void> closed;
        net::post(m_acceptor->get_executor(), [this, &closed] {
            boost::system::error_code ignored;
            m_acceptor->close(ignored);
            m_retry->cancel();
            closed.set_value();
        });
        closed.get_future().wait();
        m_io->stop();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
        m_threads.clear();
        m_retry.reset();
        m_acceptor.reset();
        // Destroying the context destroys every connection still open.
        m_io.reset();
        m_tls.reset();
        m_pState.reset();
        std::lock_guard lock(m_statusMutex);
        m_status.bRunning = false;
        m_nPort = 0;
    }

    CWebServerStatus Status() const {
        CWebServerStatus status;
        {
            std::lock_guard lock(m_statusMutex);
            status = m_status;
        }
        if (m_pState) {
            status.nPicturesEncoded = m_pState->m_live.EncodedCount();
            status.nConnections = m_pState->OpenConnections();
        }
        return status;
    }
    uint16_t Port() const {
        std::lock_guard lock(m_statusMutex);
        return m_nPort;
    }

private:
    bool Refuse(const std::string& object, const std::string& reason) {
        Stop();
        m_failures.Fail(NotStarted, object, reason);
        CWebServerStatus status;
        status.strError = reason;
        SetStatus(status);
        return false;
    }

    void SetStatus(const CWebServerStatus& status) {
        std::lock_guard lock(m_statusMutex);
        m_status = status;
    }

    bool Start(const CListenKey& key, const CWebSettings& settings, std::vector<CWebUser> users) {
        const std::string object = key.address.Text();
        auto state = std::make_shared<CServerState>(m_cameras, m_feed, m_clock, m_diagnostics);
        state->m_bTls = key.bTls;
        state->m_headerTimeout = m_options.headerTimeout;
        state->m_idleTimeout = m_options.idleTimeout;
        std::string error;
        if (!state->m_pages.Load(m_options.strPagesFolder, error)) {
            return Refuse(object, "no pages: " + error);
        }
        CWebCertificate certificate;
        std::unique_ptr<ssl::context> tls;
        if (key.bTls) {
            if (!PrepareWebCertificate(settings, key.address, m_options.strCertFolder, certificate,
                                       error)) {
                return Refuse(object, "no certificate: " + error);
            }
            tls = std::make_unique<ssl::context>(ssl::context::tls_server);
            boost::system::error_code bad;
            tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                 ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                                 ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                             bad);
            if (!bad) {
                tls->use_certificate_chain_file(certificate.strCertPath, bad);
            }
            if (!bad) {
                tls->use_private_key_file(certificate.strKeyPath, ssl::context::pem, bad);
            }
            if (bad) {
                return Refuse(object, "certificate " + certificate.strCertPath + " or key " +
                                          certificate.strKeyPath + ": " + bad.message());
            }
        }
        RaiseDescriptorLimit();
        auto io = std::make_unique<net::io_context>(m_options.nIoThreads);
        auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(*io));
        boost::system::error_code bad;
        const tcp::endpoint endpoint(net::ip::make_address(key.address.strHost), key.address.nPort);
        acceptor->open(endpoint.protocol(), bad);
        if (!bad) {
            acceptor->set_option(net::socket_base::reuse_address(true), bad);
        }
        if (!bad && endpoint.address().is_v6() && key.address.Any()) {
            acceptor->set_option(net::ip::v6_only(false), bad);
        }
        if (!bad) {
            acceptor->bind(endpoint, bad);
        }
        if (!bad) {
            acceptor->listen(net::socket_base::max_listen_connections, bad);
        }
        if (bad) {
            return Refuse(object, bad.message());
        }
        state->SetUsers(std::move(users));
        state->m_live.Configure(settings.nFps, settings.nWidth);
        std::weak_ptr<CServerState> weak = state;
        state->m_live.SetPictureListener(
            [weak](const std::string& camera, const LivePicturePtr& picture) {
                if (auto pState = weak.lock()) {
                    pState->Broadcast(camera, JsonText(ReadoutJson(camera, *picture)));
                }
            });
        m_nSubscription = m_feed.Subscribe([weak](const CWebUpdate& update) {
            if (auto pState = weak.lock()) {
                pState->OnUpdate(update);
            }
        });
        state->m_live.Start();

        m_pState = std::move(state);
        m_tls = std::move(tls);
        m_io = std::move(io);
        m_acceptor = std::move(acceptor);
        m_retry = std::make_unique<net::steady_timer>(m_acceptor->get_executor());
        m_key = key;
        const uint16_t port = m_acceptor->local_endpoint().port();
        Accept();
        for (int i = 0; i < m_options.nIoThreads; ++i) {
            m_threads.emplace_back([io = m_io.get()] { io->run(); });
        }

        CWebServerStatus status;
        status.bRunning = true;
        status.strUrl = std::string(key.bTls ? "https://" : "http://") + object + "/";
        status.strFingerprint = certificate.strFingerprint;
        {
            std::lock_guard lock(m_statusMutex);
            m_status = status;
            m_nPort = port;
        }
        m_failures.Clear(NotStarted);
        if (m_options.fnNotice) {
            if (certificate.bMadeNow) {
                m_options.fnNotice("web view: made a self-signed certificate " +
                                   certificate.strCertPath);
            }
            m_options.fnNotice("web view on " + status.strUrl +
                               (key.bTls ? " (certificate SHA-256 " + status.strFingerprint + ")"
                                         : std::string()));
        }
        return true;
    }

    void Accept() {
        m_acceptor->async_accept(
            net::make_strand(*m_io), [this](boost::system::error_code ec, tcp::socket socket) {
                if (ec == net::error::operation_aborted || !m_acceptor->is_open()) {
                    return;
                }
                if (ec) {
                    // Out of descriptors or the like: try again shortly, not in a spin.
                    m_retry->expires_after(AcceptRetry);
                    m_retry->async_wait([this](boost::system::error_code e) {
                        if (!e) {
                            Accept();
                        }
                    });
                    return;
                }
                std::optional<CConnectionSlot> slot = m_pState->TakeSlot(ClientAddress(socket));
                if (slot) {
                    ServeConnection(std::move(socket), m_pState, std::move(*slot), m_tls.get());
                } else {
                    boost::system::error_code ignored;
                    socket.close(ignored);
                }
                Accept();
            });
    }

    IWebCameras& m_cameras;
    CWebFeed& m_feed;
    CWebServerOptions m_options;
    CSystemClock m_systemClock;
    CStandardErrorSink m_standardError;
    const IClock& m_clock;
    const IDiagnosticSink& m_diagnostics;
    CFailureTracker m_failures;

    std::shared_ptr<CServerState> m_pState;
    std::unique_ptr<ssl::context> m_tls;
    std::unique_ptr<net::io_context> m_io;
    std::unique_ptr<tcp::acceptor> m_acceptor;
    std::unique_ptr<net::steady_timer> m_retry;
    std::vector<std::thread> m_threads;
    CListenKey m_key;
    int m_nSubscription = 0;

    mutable std::mutex m_statusMutex;
    CWebServerStatus m_status;
    uint16_t m_nPort = 0;
};

CWebServer::CWebServer(IWebCameras& cameras, CWebFeed& feed, CWebServerOptions options)
    : m_pImpl(std::make_unique<CImpl>(cameras, feed, std::move(options))) {}

CWebServer::~CWebServer() = default;

bool CWebServer::Apply(const CAppConfig& config) {
    return m_pImpl->Apply(config);
}

void CWebServer::Stop() {
    m_pImpl->Stop();
}

CWebServerStatus CWebServer::Status() const {
    return m_pImpl->Status();
}

uint16_t CWebServer::Port() const {
    return m_pImpl->Port();
}

#include "platform/ConnectionCheck.h"

#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr long MsPerSecond = 1000;
constexpr long UsPerMs = 1000;

// OpenSSL's reasons when the other end answers the handshake with something that is no TLS.
constexpr std::string_view NoTlsReasons[] = {"wrong version number", "packet length too long",
                                             "unknown protocol", "http request"};

struct CCtxDeleter {
    void operator()(SSL_CTX* pCtx) const { SSL_CTX_free(pCtx); }
};
struct CSslDeleter {
    void operator()(SSL* pSsl) const { SSL_free(pSsl); }
};
struct CAddressDeleter {
    void operator()(addrinfo* pList) const { freeaddrinfo(pList); }
};

bool IsAddress(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Connects the socket to one address within the timeout: 0, or the errno of the failure
// (ETIMEDOUT when nothing answered).
int ConnectTo(const addrinfo& address, long timeoutMs, CUniqueFd& socket) {
    socket.Reset(::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.IsValid()) {
        return errno;
    }
    if (::connect(socket.Get(), address.ai_addr, address.ai_addrlen) == 0) {
        return 0;
    }
    if (errno != EINPROGRESS) {
        return errno;
    }
    pollfd poller{socket.Get(), POLLOUT, 0};
    if (::poll(&poller, 1, int(timeoutMs)) <= 0) {
        return ETIMEDOUT;
    }
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
    return error;
}

std::string ConnectFailure(int error, long timeoutMs) {
    return error == ETIMEDOUT ? NoAnswerText(timeoutMs) : ErrnoText(error);
}

// The handshake over a connected socket, and the check of the certificate and its name.
std::string TlsProblem(int fd, const CConnectionTarget& target) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const timeval bound{target.nTimeoutMs / MsPerSecond,
                        (target.nTimeoutMs % MsPerSecond) * UsPerMs};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);

    std::unique_ptr<SSL_CTX, CCtxDeleter> pCtx(SSL_CTX_new(TLS_client_method()));
    if (!pCtx) {
        return "TLS cannot be set up";
    }
    // The handshake goes on past a certificate that fails its check, so that its result
    // says why.
    SSL_CTX_set_verify(pCtx.get(), SSL_VERIFY_NONE, nullptr);
    if (!target.strCaFile.empty()) {
        if (SSL_CTX_load_verify_locations(pCtx.get(), target.strCaFile.c_str(), nullptr) != 1) {
            return "the certificate file cannot be read: " + target.strCaFile;
        }
    } else if (SSL_CTX_set_default_verify_paths(pCtx.get()) != 1) {
        return "the system's certificate authorities cannot be read";
    }
    std::unique_ptr<SSL, CSslDeleter> pSsl(SSL_new(pCtx.get()));
    if (!pSsl) {
        return "TLS cannot be set up";
    }
    X509_VERIFY_PARAM* pParam = SSL_get0_param(pSsl.get());
    if (IsAddress(target.strHost)) {
        X509_VERIFY_PARAM_set1_ip_asc(pParam, target.strHost.c_str());
    } else {
        SSL_set_tlsext_host_name(pSsl.get(), target.strHost.c_str());
        X509_VERIFY_PARAM_set1_host(pParam, target.strHost.c_str(), 0);
    }
    SSL_set_fd(pSsl.get(), fd);
    ERR_clear_error();
    errno = 0;
    if (SSL_connect(pSsl.get()) != 1) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return NoAnswerText(target.nTimeoutMs);
        }
        const char* pReason = ERR_reason_error_string(ERR_peek_last_error());
        const std::string reason = pReason ? pReason : "";
        for (const std::string_view noTls : NoTlsReasons) {
            if (reason == noTls) {
                return "the server speaks no TLS on this port";
            }
        }
        return reason.empty() ? "TLS handshake failed" : "TLS handshake failed: " + reason;
    }
    if (SSL_get0_peer_certificate(pSsl.get()) == nullptr) {
        return "the server shows no certificate";
    }
    const long result = SSL_get_verify_result(pSsl.get());
    SSL_shutdown(pSsl.get());
    return CertificateProblemText(result);
}

} // namespace

std::string CertificateProblemText(long verifyResult) {
    switch (verifyResult) {
    case X509_V_OK:
        return {};
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return "certificate not trusted (self-signed)";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "certificate not trusted (signed by an authority this machine does not know)";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "certificate not trusted (no known authority signed it)";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "certificate expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "certificate not valid yet (is this machine's clock right?)";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "certificate is for another name";
    case X509_V_ERR_CERT_REVOKED:
        return "certificate revoked";
    default:
        return std::string("certificate not trusted (") +
               X509_verify_cert_error_string(verifyResult) + ")";
    }
}

std::string WhyConnectionFails(const CConnectionTarget& target) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    const std::string port = std::to_string(target.nPort);
    if (::getaddrinfo(target.strHost.c_str(), port.c_str(), &hints, &pList) != 0 || !pList) {
        return "server name not found";
    }
    const std::unique_ptr<addrinfo, CAddressDeleter> pAddresses(pList);
    int firstError = 0;
    for (const addrinfo* pAddress = pList; pAddress; pAddress = pAddress->ai_next) {
        CUniqueFd socket;
        const int error = ConnectTo(*pAddress, target.nTimeoutMs, socket);
        if (error != 0) {
            firstError = firstError != 0 ? firstError : error;
            continue;
        }
        return target.bTls ? TlsProblem(socket.Get(), target) : std::string();
    }
    return ConnectFailure(firstError, target.nTimeoutMs);
}

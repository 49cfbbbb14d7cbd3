#include "web/WebCertificate.h"

#include "platform/AtomicFile.h"
#include "web/WebSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long ValiditySeconds = 10L * 365 * 24 * 3600;
constexpr int SerialBytes = 16;
constexpr const char* CertName = "cert.pem";
constexpr const char* KeyName = "key.pem";
constexpr mode_t FolderMode = 0700;
constexpr mode_t KeyMode = 0600;
constexpr mode_t CertMode = 0644;

struct CBioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CX509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct CKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using BioPtr = std::unique_ptr<BIO, CBioFree>;
using X509Ptr = std::unique_ptr<X509, CX509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, CKeyFree>;

std::string OpenSslError() {
    const unsigned long code = ERR_get_error();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return code != 0 ? text : "OpenSSL failed";
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool MakeFolder(const std::string& folder, std::string& error) {
    std::string path;
    size_t start = 0;
    while (start < folder.size()) {
        const size_t slash = folder.find('/', start + 1);
        path = folder.substr(0, slash);
        if (!path.empty() && ::mkdir(path.c_str(), FolderMode) != 0 && errno != EEXIST) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash;
    }
    return true;
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, size_t(size)) : std::string();
}

std::string HostName() {
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "ombrelix";
}

bool AddExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        return false;
    }
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate signed by its own new key, for the names and addresses it is reached by.
bool MakeSelfSigned(const CListenAddress& listen, std::string& certPem, std::string& keyPem,
                    std::string& error) {
    KeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    if (!key || !cert) {
        error = OpenSslError();
        return false;
    }
    unsigned char serial[SerialBytes];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        error = OpenSslError();
        return false;
    }
    serial[0] &= 0x7F; // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet =
        number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    const std::string host = HostName();
    std::string names = "DNS:" + host + ",DNS:localhost,IP:127.0.0.1,IP:::1";
    if (!listen.Any() && !listen.Loopback()) {
        names += ",IP:" + listen.strHost;
    }
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const std::string common = "Ombrelix on " + host;
    const bool built =
        serialSet && X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), ValiditySeconds) != nullptr &&
        X509_set_pubkey(cert.get(), key.get()) == 1 &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1,
                                   0) == 1 &&
        X509_set_issuer_name(cert.get(), subject) == 1 &&
        AddExtension(cert.get(), NID_subject_alt_name, names) &&
        AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
        AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!built) {
        error = OpenSslError();
        return false;
    }
    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        error = OpenSslError();
        return false;
    }
    certPem = BioText(certBio.get());
    keyPem = BioText(keyBio.get());
    return true;
}

} // namespace

std::string CertificateFingerprint(const std::string& certPath) {
    BioPtr bio(BIO_new_file(certPath.c_str(), "r"));
    if (!bio) {
        ERR_clear_error();
        return "";
    }
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &size) != 1) {
        ERR_clear_error();
        return "";
    }
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%s%02X", i == 0 ? "" : ":", digest[i]);
        text += pair;
    }
    return text;
}

bool PrepareWebCertificate(const CWebSettings& settings, const CListenAddress& listen,
                           const std::string& folder, CWebCertificate& certificate,
                           std::string& error) {
    certificate = {};
    if (!settings.strCert.empty() || !settings.strKey.empty()) {
        if (settings.strCert.empty() || settings.strKey.empty()) {
            error = "cert= and key= go together";
            return false;
        }
        certificate.strCertPath = settings.strCert;
        certificate.strKeyPath = settings.strKey;
    } else {
        certificate.strCertPath = folder + "/" + CertName;
        certificate.strKeyPath = folder + "/" + KeyName;
        if (!FileExists(certificate.strCertPath) || !FileExists(certificate.strKeyPath)) {
            std::string certPem;
            std::string keyPem;
            if (!MakeFolder(folder, error) || !MakeSelfSigned(listen, certPem, keyPem, error)) {
                return false;
            }
            // The key first: a certificate never lies there without its key.
            if (!WriteFileAtomically(certificate.strKeyPath, keyPem, KeyMode, error) ||
                !WriteFileAtomically(certificate.strCertPath, certPem, CertMode, error)) {
                error = folder + ": " + error;
                return false;
            }
            certificate.bMadeNow = true;
        }
    }
    certificate.strFingerprint = CertificateFingerprint(certificate.strCertPath);
    if (certificate.strFingerprint.empty()) {
        error = certificate.strCertPath + ": no PEM certificate";
        return false;
    }
    return true;
}

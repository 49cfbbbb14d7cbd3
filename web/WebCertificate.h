#pragma once

#include <string>

struct CListenAddress;
struct CWebSettings;

// The certificate the web view presents over TLS.
struct CWebCertificate {
    std::string strCertPath;
    std::string strKeyPath;
    std::string strFingerprint; // SHA-256 of the certificate, "AB:CD:..."
    bool bMadeNow = false;      // the self-signed pair was made by this call
};

// The pair named by cert= and key=, or else the self-signed pair cert.pem and key.pem
// (0600) in folder, made when either is missing: ECDSA P-256, valid for ten years, for the
// machine's name, localhost, 127.0.0.1, ::1 and the listen address. False with the reason
// in error when the files cannot be read or made.
bool PrepareWebCertificate(const CWebSettings& settings, const CListenAddress& listen,
                           const std::string& folder, CWebCertificate& certificate,
                           std::string& error);

// The SHA-256 fingerprint of the first certificate of a PEM file, as browsers show it
// ("AB:CD:..."); empty when the file holds none.
std::string CertificateFingerprint(const std::string& certPath);

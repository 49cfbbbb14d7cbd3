#pragma once

#include <string>

// A server a client could not reach, to find out why by reaching it once more here: for
// the failures a client library says only in general words (FFmpeg's "Input/output
// error", libmosquitto's "A TLS error occurred.").
struct CConnectionTarget {
    std::string strHost;
    int nPort = 0;
    bool bTls = false;
    std::string strCaFile; // TLS: the certificates to trust; empty: the system's authorities
    long nTimeoutMs = 10000;
};

// Why the connection fails, in words a user can act on: "server name not found",
// "connection refused", "no answer for 10 s", "certificate not trusted (self-signed)",
// "certificate is for another name", ... Empty when the connection, and with TLS the
// handshake and the check of the certificate and its name, all succeed.
std::string WhyConnectionFails(const CConnectionTarget& target);

// An X.509 verification result (OpenSSL's X509_V_ERR_* codes, as libcurl reports them too)
// in words: "certificate not trusted (self-signed)", "certificate expired", ...; empty for
// a certificate that passed.
std::string CertificateProblemText(long verifyResult);

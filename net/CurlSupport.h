#pragma once

#include <string>

// libcurl's easy handle type, declared as its own header does, so users need not include it.
typedef void CURL;

// What every libcurl client of the program (FTP, SMTP) sets up the same way.

// Sets libcurl up once per process, before the first handle, from whichever thread gets
// there first. False when it cannot be set up.
bool InitCurl();

// The handle's sockets are made close-on-exec, so a program started meanwhile never
// holds a connection open; signals are left alone (handles run on worker threads).
void SetCurlSocketOptions(CURL* pCurl);

// Makes a socket libcurl has made close-on-exec, as a socket-options callback of libcurl's
// answers (CURL_SOCKOPT_OK or CURL_SOCKOPT_ERROR): the callback of a handle that needs one
// of its own calls this first.
int CurlSocketCloseOnExec(int socket);

// The reason of a failure every protocol shares (name lookup, connect, no answer within
// silenceMs, TLS, a lost connection) in words a user can act on: "connection refused",
// "no answer for 10 s", "certificate not trusted (self-signed)". Empty for a failure of the
// protocol itself, which the caller says with the server's reply.
std::string CurlConnectionFailure(CURL* pCurl, int code, long silenceMs);

// The host and port of a URL as "scheme://host[:port]", dropping any user, password, path
// or query; empty when the URL does not parse or its scheme is not one of schemes
// (a blank-separated list, e.g. "smtp smtps").
std::string CurlServerUrl(const std::string& url, const std::string& schemes);

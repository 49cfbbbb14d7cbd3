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

// The host and port of a URL as "scheme://host[:port]", dropping any user, password, path
// or query; empty when the URL does not parse or its scheme is not one of schemes
// (a blank-separated list, e.g. "smtp smtps").
std::string CurlServerUrl(const std::string& url, const std::string& schemes);

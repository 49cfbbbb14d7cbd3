#pragma once

#include "web/WebState.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>

// Serves one accepted connection until it closes: HTTP/1.1 requests (pages, API, event
// files), the MJPEG stream and snapshots, and the WebSocket of live updates. With a TLS
// context, TLS only: a client speaking plain HTTP gets a redirect to the https:// address.
void ServeConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<CServerState> pState,
                     CConnectionSlot slot, boost::asio::ssl::context* pTls);

#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>

// A real WebSocket client of the live updates (Beast): connects with a session cookie,
// then reads every message on a thread of its own into a queue.
class CUpdatesClient {
public:
    ~CUpdatesClient() {
        // Shut down, not closed, while the reader may be in a read: it ends with an error,
        // and the socket closes once the reader is gone.
        ::shutdown(boost::beast::get_lowest_layer(m_ws).socket().native_handle(), SHUT_RDWR);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // The HTTP status of the handshake: 101 when the updates flow.
    int Connect(int port, const std::string& cookie, const std::string& origin = "") {
        namespace beast = boost::beast;
        namespace http = beast::http;
        boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                uint16_t(port));
        beast::error_code ec;
        beast::get_lowest_layer(m_ws).socket().connect(endpoint, ec);
        if (ec) {
            return 0;
        }
        m_ws.set_option(boost::beast::websocket::stream_base::decorator(
            [cookie, origin](boost::beast::websocket::request_type& request) {
                if (!cookie.empty()) {
                    request.set(http::field::cookie, cookie);
                }
                if (!origin.empty()) {
                    request.set(http::field::origin, origin);
                }
            }));
        boost::beast::websocket::response_type response;
        m_ws.handshake(response, "127.0.0.1:" + std::to_string(port), "/api/updates", ec);
        if (ec) {
            return int(response.result_int());
        }
        m_thread = std::thread([this] { ReadAll(); });
        return 101;
    }

    // The next message, or nothing when none came within timeout or the server closed.
    std::optional<nlohmann::json> Next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, timeout, [this] { return !m_queue.empty() || m_bClosed; });
        if (m_queue.empty()) {
            return std::nullopt;
        }
        nlohmann::json message = std::move(m_queue.front());
        m_queue.pop_front();
        return message;
    }
    // The next message of type for camera (others are passed over).
    std::optional<nlohmann::json> NextOf(const std::string& type, const std::string& camera,
                                         std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = Next(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (message && (*message)["type"] == type && (*message)["camera"] == camera) {
                return message;
            }
        }
        return std::nullopt;
    }
    bool Closed() {
        std::lock_guard lock(m_mutex);
        return m_bClosed;
    }

private:
    void ReadAll() {
        for (;;) {
            boost::beast::flat_buffer buffer;
            boost::beast::error_code ec;
            m_ws.read(buffer, ec);
            std::lock_guard lock(m_mutex);
            if (ec) {
                m_bClosed = true;
                m_wake.notify_all();
                return;
            }
            m_queue.push_back(
                nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data())));
            m_wake.notify_all();
        }
    }

    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws{m_io};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<nlohmann::json> m_queue;
    bool m_bClosed = false;
};

#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// A bare TCP connection for requests no HTTP library would send: from a chosen loopback
// source address (127.0.0.2, ...), bytes exactly as written.
class CRawConnection {
public:
    CRawConnection(const std::string& from, int port) {
        m_nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
        m_bConnected = ::bind(m_nFd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                       ::connect(m_nFd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    }
    ~CRawConnection() { Close(); }
    CRawConnection(const CRawConnection&) = delete;
    CRawConnection& operator=(const CRawConnection&) = delete;

    bool Connected() const { return m_bConnected; }
    bool Send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_nFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += size_t(n);
        }
        return true;
    }
    // Reads until the peer closes, the text holds until, or timeout passes.
    std::string Read(std::chrono::milliseconds timeout, const std::string& until = "") {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (!until.empty() && m_strReceived.find(until) != std::string::npos) {
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd entry{m_nFd, POLLIN, 0};
            if (::poll(&entry, 1, int(left.count())) <= 0) {
                break;
            }
            char buffer[65536];
            const ssize_t n = ::recv(m_nFd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                m_bClosedByPeer = true;
                break;
            }
            m_strReceived.append(buffer, size_t(n));
        }
        return m_strReceived;
    }
    // Forgets what was received (a stream read for its cost only).
    void Discard() { m_strReceived.clear(); }
    // True once the server has closed its side (within timeout).
    bool ClosedByPeer(std::chrono::milliseconds timeout) {
        Read(timeout);
        return m_bClosedByPeer;
    }
    // The status code of the first answer received, 0 before one.
    int Status() const {
        if (m_strReceived.rfind("HTTP/1.", 0) != 0 || m_strReceived.size() < 12) {
            return 0;
        }
        return std::stoi(m_strReceived.substr(9, 3));
    }
    void Close() {
        if (m_nFd >= 0) {
            ::close(m_nFd);
            m_nFd = -1;
        }
    }

private:
    int m_nFd = -1;
    bool m_bConnected = false;
    bool m_bClosedByPeer = false;
    std::string m_strReceived;
};

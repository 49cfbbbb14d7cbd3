#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

// What closes a descriptor that was not opened by the C library itself (a V4L2 device
// opened through libv4l2, a test's scripted device); 0, or -1 with errno, as close().
class IFdCloser {
public:
    virtual int Close(int fd) = 0;

protected:
    ~IFdCloser() = default;
};

// Owns one file descriptor: moves but never copies, and closes it on destruction or
// reset, so every way out of a set-up, failures included, closes what it opened. A
// descriptor handed in with a closer is closed by it, any other by close().
class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_nFd(fd) {}
    CUniqueFd(IFdCloser& closer, int fd) : m_pCloser(&closer), m_nFd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(CUniqueFd&& other) noexcept
        : m_pCloser(std::exchange(other.m_pCloser, nullptr)),
          m_nFd(std::exchange(other.m_nFd, -1)) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            m_pCloser = std::exchange(other.m_pCloser, nullptr);
            m_nFd = std::exchange(other.m_nFd, -1);
        }
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const { return m_nFd; }
    bool IsValid() const { return m_nFd >= 0; }
    // Gives the descriptor up without closing it; -1 when there was none.
    int Release() {
        m_pCloser = nullptr;
        return std::exchange(m_nFd, -1);
    }
    // Closes the descriptor held (if any) and takes fd, to be closed by close().
    void Reset(int fd = -1) {
        if (m_nFd >= 0 && m_nFd != fd) {
            const int saved = errno; // a destructor on an error path keeps the caller's errno
            CloseHeld();
            errno = saved;
        }
        m_pCloser = nullptr;
        m_nFd = fd;
    }
    // Closes now and says how that went, for a file whose last write errors show only at
    // close: 0, or the errno. 0 when nothing was held.
    int Close() {
        const int result = m_nFd >= 0 ? CloseHeld() : 0;
        m_pCloser = nullptr;
        m_nFd = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int CloseHeld() { return m_pCloser != nullptr ? m_pCloser->Close(m_nFd) : ::close(m_nFd); }

    IFdCloser* m_pCloser = nullptr;
    int m_nFd = -1;
};

#pragma once

#include "drivers/CaptureDriver.h"
#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// The system calls the V4L2 driver makes, in their libc shapes (-1 with errno on failure).
// The default goes through libv4l2 (v4l2_open, v4l2_ioctl...), which converts YUYV and
// MJPEG webcams to BGR24; tests put a scripted device in its place. A device's descriptor
// is a CUniqueFd closed through its calls.
class IV4l2Calls : public IFdCloser {
public:
    virtual ~IV4l2Calls() = default;
    virtual int Open(const char* path, int flags) = 0;
    int Close(int fd) override = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* Mmap(size_t length, int fd, off_t offset) = 0; // MAP_FAILED on failure
    virtual int Munmap(void* address, size_t length) = 0;
    virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
    // > 0 when fd has a picture ready, 0 on timeout.
    virtual int Poll(int fd, int timeoutMs) = 0;

    static IV4l2Calls& LibV4l2();
};

// One ioctl: retried while interrupted; 0, or -errno.
int V4l2Ioctl(IV4l2Calls& calls, int fd, unsigned long request, void* arg);

// Move-only mapping of one streaming buffer, unmapped in its destructor.
class CMappedBuffer {
public:
    CMappedBuffer() = default;
    CMappedBuffer(IV4l2Calls& calls, void* address, size_t length)
        : m_pCalls(&calls), m_pAddress(address), m_nLength(length) {}
    CMappedBuffer(CMappedBuffer&& other) noexcept { *this = std::move(other); }
    CMappedBuffer& operator=(CMappedBuffer&& other) noexcept;
    ~CMappedBuffer() { Reset(); }
    const uint8_t* Data() const { return static_cast<const uint8_t*>(m_pAddress); }
    size_t Length() const { return m_nLength; }
    void Reset();

private:
    IV4l2Calls* m_pCalls = nullptr;
    void* m_pAddress = nullptr;
    size_t m_nLength = 0;
};

constexpr int V4l2BufferCount = 4;
// A grab waits at most this long for a picture: short, since a format change from the
// settings sheet waits for the grab in progress.
constexpr int V4l2GrabTimeoutMs = 50;

// /dev/video<i> as driver index i: described by its card name when it is a video capture
// node with streaming; delivers BGR24 or x555 in the Frame layout.
class CV4l2Driver : public ICaptureDriver {
public:
    explicit CV4l2Driver(std::string path, IV4l2Calls& calls = IV4l2Calls::LibV4l2());
    bool Describe(std::string& description) override;
    std::unique_ptr<ICaptureDevice> Open(const IClock& clock) override;

private:
    std::string m_sPath;
    IV4l2Calls& m_calls;
};

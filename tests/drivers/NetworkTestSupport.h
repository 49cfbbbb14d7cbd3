#pragma once

#include "drivers/CaptureDriver.h"
#include "platform/Bitmap.h"
#include "platform/Diagnostics.h"
#include "platform/Platform.h"

#include "tests/DiagnosticLog.h"
#include "tests/PythonServer.h"
#include "tests/TempDir.h"
#include "tests/support/DeviceGrab.h"

#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>

// The test pictures: the top half TopColour, the bottom half BottomColour (blue, green,
// red), so a flipped or swapped delivery shows; picture n has a white square at column
// 8 * n, so successive pictures differ.
constexpr uint8_t TopColour[3] = {40, 60, 200};
constexpr uint8_t BottomColour[3] = {200, 120, 30};
constexpr int SquareSide = 16;
constexpr int TestFps = 10;

// DIR/00000.jpg ... of count pictures of width x height, numbered from first.
inline bool WriteTestPictures(const std::string& dir, int width, int height, int count,
                              int first = 0) {
    tjhandle handle = tjInitCompress();
    bool ok = handle != nullptr;
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    for (int n = 0; ok && n < count; ++n) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool square = y < SquareSide && x >= 8 * n && x < 8 * n + SquareSide;
                const uint8_t* colour = y < height / 2 ? TopColour : BottomColour;
                for (int c = 0; c < 3; ++c) {
                    bgr[(size_t(y) * width + x) * 3 + c] = square ? 255 : colour[c];
                }
            }
        }
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        ok = tjCompress2(handle, bgr.data(), width, 0, height, TJPF_BGR, &jpeg, &size, TJSAMP_420,
                         90, 0) == 0;
        if (ok) {
            char name[32];
            std::snprintf(name, sizeof name, "/%05d.jpg", first + n);
            WriteWholeFile(dir + name, std::string(reinterpret_cast<char*>(jpeg), size));
        }
        tjFree(jpeg);
    }
    if (handle != nullptr) {
        tjDestroy(handle);
    }
    return ok;
}

constexpr int ColourTolerance = 24; // JPEG and H.264 keep a flat colour within this

// The pixel in column x of row y counted from the top, as blue, green, red.
inline void PixelAt(const uint8_t* bits, const BITMAPINFOHEADER& header, int x, int y, int bgr[3]) {
    const int row = header.biHeight - 1 - y;
    const uint8_t* p = bits + (size_t(row) * header.biWidth + x) * (header.biBitCount / 8);
    if (header.biBitCount == 24) {
        for (int c = 0; c < 3; ++c) {
            bgr[c] = p[c];
        }
        return;
    }
    const int word = p[0] | (p[1] << 8);
    bgr[0] = (word & 0x1F) << 3;
    bgr[1] = ((word >> 5) & 0x1F) << 3;
    bgr[2] = ((word >> 10) & 0x1F) << 3;
}

// The picture has the test pictures' top colour above and bottom colour below.
inline void ExpectTestPicture(const uint8_t* bits, const BITMAPINFOHEADER& header,
                              const std::string& what) {
    const int x = header.biWidth - 8; // right of every square position used
    for (const auto& [y, colour] : {std::pair{header.biHeight / 4, TopColour},
                                    std::pair{header.biHeight * 3 / 4, BottomColour}}) {
        int bgr[3];
        PixelAt(bits, header, x, y, bgr);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(bgr[c], colour[c], ColourTolerance)
                << what << " row " << y << " channel " << c;
        }
    }
}

// Keeps a TCP port of 127.0.0.1 from being handed to anyone else while its server is down:
// a socket bound with SO_REUSEADDR that never listens. Connections to the port are still
// refused, and a server that binds it with SO_REUSEADDR itself (both test servers do) can
// listen there while it is held.
class CPortHold {
public:
    CPortHold() = default;
    ~CPortHold() { Release(); }
    CPortHold(const CPortHold&) = delete;
    CPortHold& operator=(const CPortHold&) = delete;

    // False when the port is taken already; it is then not held.
    bool Hold(int port) {
        Release();
        m_nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_nFd < 0 || ::setsockopt(m_nFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(m_nFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            Release();
            return false;
        }
        return true;
    }
    void Release() {
        if (m_nFd >= 0) {
            ::close(m_nFd);
            m_nFd = -1;
        }
    }

private:
    int m_nFd = -1;
};

// A camera server of tests/ serving the pictures of its own folder; Restart brings it
// back on the same port, as a camera that rebooted.
class CCameraServer {
public:
    // script: "rtsp_server.py" with variant "h264", "h265" or "mjpeg" (the codec); or
    // "mjpeg_server.py" with variant "" (HTTP) or "https".
    CCameraServer(std::string script, std::string variant, std::vector<std::string> login = {})
        : m_strScript(std::move(script)), m_strVariant(std::move(variant)),
          m_aLogin(std::move(login)) {}

    const std::string& Folder() const { return m_dir.Path(); }
    // An RTSP server also serves the scene at /main and /sub at these sizes ("1920x1080"),
    // and logs its clients' requests (Requests). Before Start.
    void ServeTwoStreams(std::string main, std::string sub) {
        m_strMain = std::move(main);
        m_strSub = std::move(sub);
    }
    // What the clients asked for so far, one line each: "describe /main", "closed /sub".
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::istringstream text(ReadWholeFile(m_logDir.Path() + "/requests.log"));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    void Start(int port = 0) {
        std::vector<std::string> arguments;
        if (m_strVariant == Https) {
            arguments.push_back("--tls");
        }
        if (!m_strMain.empty()) {
            arguments.insert(arguments.end(), {"--main", m_strMain, "--sub", m_strSub, "--log",
                                               m_logDir.Path() + "/requests.log"});
        }
        arguments.push_back(std::to_string(port));
        if (IsRtsp()) {
            arguments.push_back(m_strVariant);
        }
        arguments.push_back(Folder());
        arguments.push_back(std::to_string(TestFps));
        arguments.insert(arguments.end(), m_aLogin.begin(), m_aLogin.end());
        m_server.Start(m_strScript, arguments);
    }
    // Ends the server as a crash would, keeping its port for Restart: while it is down,
    // another process could otherwise be given the port and keep it.
    void Kill() {
        const int port = m_server.Port();
        m_server.Kill();
        m_port.Hold(port);
    }
    // Brings the server back on its port. The port may take a moment to be free again
    // when it could not be held.
    void Restart() {
        const int port = m_server.Port();
        Kill();
        for (int attempt = 0; attempt < RestartAttempts; ++attempt) {
            Start(port);
            if (m_server.State() != CPythonServer::Status::Failed) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(RestartPauseMs));
        }
        m_port.Release();
    }
    CPythonServer& Process() { return m_server; }
    // The URL of path on this server, e.g. "rtsp://127.0.0.1:PORT/stream".
    std::string Url(const std::string& path) const {
        const char* scheme = IsRtsp() ? "rtsp" : m_strVariant == Https ? "https" : "http";
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_server.Port()) + path;
    }

private:
    static constexpr const char* Https = "https";
    bool IsRtsp() const { return m_strScript == "rtsp_server.py"; }

    static constexpr int RestartAttempts = 20;
    static constexpr int RestartPauseMs = 250;

    CTempDir m_dir;
    CTempDir m_logDir; // apart from the pictures, which the server reads by number
    std::string m_strMain;
    std::string m_strSub;
    std::string m_strScript;
    std::string m_strVariant;
    std::vector<std::string> m_aLogin;
    CPythonServer m_server;
    CPortHold m_port;
};

#define OMBRELIX_REQUIRE_CAMERA_SERVER(camera)                                                     \
    do {                                                                                           \
        if ((camera).Process().State() == CPythonServer::Status::Missing) {                        \
            GTEST_SKIP() << "python3-gi with gst-rtsp-server is not installed for "                \
                            "/usr/bin/python3; RTSP tests need it";                                \
        }                                                                                          \
        ASSERT_EQ((camera).Process().State(), CPythonServer::Status::Running)                      \
            << "camera server did not start";                                                      \
    } while (false)

// Polls condition every 20 ms for up to timeoutMs; its last answer.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Grabs until a picture comes, for up to timeoutMs; none when none came.
inline std::optional<SDevicePicture> GrabWithin(ICaptureDevice& device, int timeoutMs) {
    std::optional<SDevicePicture> picture;
    WaitUntil([&] { return (picture = GrabPicture(device)).has_value(); }, timeoutMs);
    return picture;
}

// The body of an HTTP GET of url; empty when it fails.
inline std::string HttpGet(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return body;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    if (curl_easy_perform(curl) != CURLE_OK) {
        body.clear();
    }
    curl_easy_cleanup(curl);
    return body;
}

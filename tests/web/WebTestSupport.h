#pragma once

#include "platform/AppConfig.h"
#include "tests/TempDir.h"
#include "tests/TestProcess.h"
#include "tests/support/SteppedClock.h"
#include "tests/web/HttpClient.h"
#include "tests/web/PatternCameras.h"
#include "web/WebServer.h"
#include "web/WebUsers.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <turbojpeg.h>

// Hashes are costly (64 MiB, three passes): each test password is hashed once per run.
inline const std::string& HashOf(const std::string& password) {
    static std::map<std::string, std::string> hashes;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::string& hash = hashes[password];
    if (hash.empty()) {
        std::string error;
        HashWebPassword(password, hash, error);
    }
    return hash;
}

inline void AddUser(CAppConfig& config, const std::string& name, const std::string& password,
                    EWebRole role = EWebRole::Admin, std::vector<std::string> cameras = {}) {
    WriteWebUser(config, {name, HashOf(password), role, std::move(cameras)});
}

// A running web server on a free loopback port over real pattern cameras, with the user
// "admin" (password "secret-admin") unless the test gives another configuration. On the
// machine's clock, as its cameras; a test of sessions and login waits sets m_bStepped and
// steps m_stepped instead (it then looks at no live picture).
class CWebFixture {
public:
    CWebFixture() : m_cameras(m_feed) {}
    ~CWebFixture() { m_pServer.reset(); }

    CAppConfig BaseConfig(const std::string& listen = "") {
        CAppConfig config;
        m_nPort = CTestProcess::FreePort();
        config.Set("web", "listen",
                   listen.empty() ? "127.0.0.1:" + std::to_string(m_nPort) : listen);
        AddUser(config, "admin", "secret-admin");
        return config;
    }

    bool Start(const CAppConfig& config, CWebServerOptions options = {}) {
        options.pClock = m_bStepped ? &m_stepped : options.pClock;
        options.pDiagnostics = &m_cameras.Sink();
        options.strCertFolder = m_dir.File("certs");
        options.fnNotice = [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_notices.push_back(line);
        };
        m_pServer = std::make_unique<CWebServer>(m_cameras, m_feed, options);
        return m_pServer->Apply(config);
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_pServer->Port()); }
    CHttpClient Client() const { return CHttpClient(Base()); }
    CHttpClient Admin() const {
        CHttpClient client(Base());
        EXPECT_EQ(client.Login("admin", "secret-admin").nStatus, 200);
        return client;
    }
    std::vector<std::string> Notices() const {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }

    CTempDir m_dir;
    CSteppedClock m_stepped;
    bool m_bStepped = false;
    CWebFeed m_feed;
    CPatternCameras m_cameras;
    std::unique_ptr<CWebServer> m_pServer;
    int m_nPort = 0;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_notices;
};

// Waits up to timeout for condition, checking every few milliseconds.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Width and height of a JPEG, read by libjpeg-turbo; {0, 0} when it is none.
inline std::pair<int, int> JpegSize(const std::string& jpeg) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, sampling = 0, colours = 0;
    const int result =
        tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.data()),
                            jpeg.size(), &width, &height, &sampling, &colours);
    tjDestroy(handle);
    return result == 0 ? std::make_pair(width, height) : std::make_pair(0, 0);
}

#include "web/WebCameraSet.h"
#include "cameraset/CameraSet.h"
#include "platform/ConfigFile.h"
#include "tests/DiagnosticLog.h"
#include "tests/web/UpdatesClient.h"
#include "tests/web/WebTestSupport.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The web view over the real camera set, wired as the shells wire it: the chain with the
// web view's action, the diagnostics sink that tells the feed, the set's cameras as the
// server's. The service's cameras keep frames only while watched.
class CWebCameraSetFixture {
public:
    CWebCameraSetFixture()
        : m_feedSink(m_log, m_feed, m_clock), m_sources(m_clock, m_feedSink),
          m_set(m_sources, m_clock, m_platform, m_feedSink,
                WithWebAction(BuildEventActions, m_feed), m_config),
          m_web(m_set, false) {
        m_sources.ProbeFormats();
        m_sources.StartCapture();
    }
    ~CWebCameraSetFixture() {
        m_pServer.reset();
        m_set.StopAll();
        m_sources.StopCapture();
    }

    RunningCameraPtr Start(const std::string& name, const std::string& prefix) {
        auto settings = std::make_shared<CCameraSettings>();
        FillNewCameraDefaults(*settings, m_dir.Path() + "/");
        settings->m_nVideoSource = 0;
        settings->m_nDetectionLevel = 0;
        settings->m_dDetectionTime = 0.0;
        settings->m_bMotionEmail = 0;
        SetText(settings->m_szNamePrefix, prefix);
        std::string error;
        RunningCameraPtr camera = m_set.Start({settings, "", name, nullptr, false, {}}, error);
        EXPECT_TRUE(camera) << error;
        return camera;
    }

    void Serve() {
        CAppConfig config;
        config.Set("web", "listen", "127.0.0.1:" + std::to_string(CTestProcess::FreePort()));
        AddUser(config, "admin", "secret-admin");
        CWebServerOptions options;
        options.pDiagnostics = &m_feedSink;
        m_pServer = std::make_unique<CWebServer>(m_web, m_feed, options);
        ASSERT_TRUE(m_pServer->Apply(config));
    }

    CTempDir m_dir;
    CWebFeed m_feed;
    CDiagnosticLog m_log;
    CSystemClock m_clock;
    CSystemPlatform m_platform;
    CWebFeedSink m_feedSink;
    CScopedCaptureDrivers m_drivers{{std::make_shared<CPatternDriver>()}};
    CVideoSourceTable m_sources;
    CConfigFile m_config{m_dir.File("ombrelix.conf")};
    CCameraSet m_set;
    CWebCameraSet m_web;
    std::unique_ptr<CWebServer> m_pServer;
};

TEST(WebCameraSetTest, TheSetsCamerasAreServedWithTheirEventsAndLivePictures) {
    CWebCameraSetFixture fixture;
    const RunningCameraPtr front = fixture.Start("front", "a");
    const RunningCameraPtr second = fixture.Start("front", "b");
    ASSERT_TRUE(front && second);
    fixture.Serve();
    CHttpClient admin("http://127.0.0.1:" + std::to_string(fixture.m_pServer->Port()));
    ASSERT_EQ(admin.Login("admin", "secret-admin").nStatus, 200);

    const json list = json::parse(admin.Get("/api/cameras").strBody);
    ASSERT_EQ(list["cameras"].size(), 2u);
    EXPECT_EQ(list["cameras"][0]["name"], "front");
    EXPECT_EQ(list["cameras"][1]["name"], "front-2");

    // Its events come through the web view's action, the moment they are stored.
    CUpdatesClient updates;
    ASSERT_EQ(updates.Connect(fixture.m_pServer->Port(), admin.m_strCookie), 101);
    const auto event = updates.NextOf("event", "front-2", 5s);
    ASSERT_TRUE(event);
    const std::string picture = (*event)["event"]["picture"];
    EXPECT_EQ(admin.Get(picture).nStatus, 200);
    const json events = json::parse(admin.Get("/api/cameras/front-2/events").strBody);
    ASSERT_FALSE(events["events"].empty());

    // A camera of the service keeps no frames until someone watches it.
    EXPECT_EQ(second->LastFrame(), nullptr);
    const CHttpAnswer snapshot = admin.Get("/api/cameras/front-2/snapshot.jpg");
    EXPECT_EQ(snapshot.nStatus, 200);
    EXPECT_GT(JpegSize(snapshot.strBody).first, 0);
    EXPECT_EQ(front->LastFrame(), nullptr) << "only the watched camera";

    // Stopped, it is gone from the list.
    fixture.m_set.Stop(second);
    const json after = json::parse(admin.Get("/api/cameras").strBody);
    EXPECT_EQ(after["cameras"].size(), 1u);
    EXPECT_EQ(admin.Get("/api/cameras/front-2").nStatus, 404);
}

} // namespace

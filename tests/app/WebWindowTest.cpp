#include "AppFixture.h"

#include "platform/AppConfig.h"
#include "tests/TestProcess.h"
#include "tests/web/HttpClient.h"
#include "web/WebUsers.h"

#include <QMenu>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

class WebWindowTest : public CAppFixture {
protected:
    // ombrelix.conf with the web view on a free loopback port and the user admin.
    CAppConfig WebConfig() {
        m_nPort = CTestProcess::FreePort();
        CAppConfig config;
        config.Set("web", "listen", "127.0.0.1:" + std::to_string(m_nPort));
        AddUser(config, "admin", "secret-admin", EWebRole::Admin, {});
        return config;
    }
    void AddUser(CAppConfig& config, const std::string& name, const std::string& password,
                 EWebRole role, std::vector<std::string> cameras) {
        CWebUser user{name, "", role, std::move(cameras)};
        std::string error;
        ASSERT_TRUE(HashWebPassword(password, user.strHash, error)) << error;
        WriteWebUser(config, user);
    }
    void Save(const CAppConfig& config) {
        std::filesystem::create_directories(m_dir.File("config/ombrelix"));
        std::string error;
        ASSERT_TRUE(config.Save(m_dir.File("config/ombrelix/ombrelix.conf"), error)) << error;
    }
    CHttpClient Client() const {
        return CHttpClient("http://127.0.0.1:" + std::to_string(m_nPort));
    }

    // A request on a thread of its own while the program's clock runs, so a request that
    // waits for a picture gets one.
    CHttpAnswer GetWhileRunning(CHttpClient& client, const std::string& path) {
        auto answer = std::async(std::launch::async, [&] { return client.Get(path); });
        EXPECT_TRUE(RunUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }

    int m_nPort = 0;
};

} // namespace

// The window process serves its cameras: their live pictures (the window keeps their
// frames), their failures as the camera's windows hear them, and the users Preferences OK
// hands it.
TEST_F(WebWindowTest, ServesTheWindowsCamerasAndTakesTheUsersOfPreferences) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    CAppConfig config = WebConfig();
    Save(config);
    COmbrelixApp& app = Start();
    ASSERT_GE(app.VideoSources(), 1);
    ASSERT_TRUE(app.Web().Status().bRunning) << app.Web().Status().strError;
    // Help > Open web view names the address the server listens on.
    auto* helpMenu = Child<QMenu>(Frame(), "helpMenu");
    QAction* webView = Child<QAction>(Frame(), "webViewAction");
    emit helpMenu->aboutToShow();
    EXPECT_TRUE(webView->isEnabled());
    EXPECT_EQ(webView->data().toString().toStdString(),
              "http://127.0.0.1:" + std::to_string(m_nPort) + "/");
    // A store folder that cannot be made (under a plain file): every event fails to store.
    std::ofstream(m_dir.File("plain")) << "not a folder";
    ASSERT_NE(Frame().OpenDocumentFile(WriteCamera("garden.cam", 0,
                                                   [&](CCameraSettings& s) {
                                                       SetText(s.m_szStoreDir,
                                                               m_dir.File("plain/images/"));
                                                       s.m_nDetectionLevel = 0;
                                                       s.m_nMarginLevel = 0;
                                                       s.m_dDetectionTime = 0.0;
                                                       s.m_bSaveDib = 1;
                                                   })),
              nullptr);

    CHttpClient admin = Client();
    ASSERT_EQ(admin.Login("admin", "secret-admin").nStatus, 200);
    const CHttpAnswer snapshot = GetWhileRunning(admin, "/api/cameras/garden/snapshot.jpg");
    EXPECT_EQ(snapshot.nStatus, 200);
    EXPECT_EQ(snapshot.strBody.substr(0, 2), "\xFF\xD8");
    json camera;
    EXPECT_TRUE(RunUntil([&] {
        const CHttpAnswer answer = admin.Get("/api/cameras/garden");
        camera = answer.nStatus == 200 ? json::parse(answer.strBody) : json();
        return camera.contains("health") && !camera["health"].empty();
    })) << camera.dump();
    EXPECT_EQ(camera["name"], "garden");

    // Preferences OK with a viewer added: let in without a restart.
    CHttpClient guest = Client();
    EXPECT_EQ(guest.Login("guest", "secret-guest").nStatus, 401);
    AddUser(config, "guest", "secret-guest", EWebRole::Viewer, {"garden"});
    Save(config);
    app.ApplyAppConfig(config);
    EXPECT_EQ(guest.Login("guest", "secret-guest").nStatus, 200);
    EXPECT_EQ(guest.Get("/api/cameras/garden").nStatus, 200);
    // The web view turned off there: nothing listens any more.
    config.Remove("web", "listen");
    Save(config);
    app.ApplyAppConfig(config);
    EXPECT_FALSE(app.Web().Status().bRunning);
    emit helpMenu->aboutToShow();
    EXPECT_FALSE(webView->isEnabled());
    EXPECT_EQ(webView->text().toStdString(), "Open &web view (off)");
    EXPECT_NE(Client().Get("/api/cameras").eResult, CURLE_OK);
}

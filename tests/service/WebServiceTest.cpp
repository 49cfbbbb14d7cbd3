#include "platform/AppConfig.h"
#include "tests/TestProcess.h"
#include "tests/service/HeadlessTestSupport.h"
#include "tests/web/HttpClient.h"
#include "web/WebUsers.h"

#include <nlohmann/json.hpp>

using namespace headless_test;

namespace {

using nlohmann::json;

// A web user: name, password, cameras of a viewer.
struct CWebUserLine {
    std::string strName;
    std::string strPassword;
    std::vector<std::string> aCameras; // empty: an admin
};

std::string ConfPath(const CTempDir& dir) {
    return dir.File("config/ombrelix/ombrelix.conf");
}

// Adds the users to the children's ombrelix.conf (their XDG_CONFIG_HOME is the folder's
// "config"), with the web view on listen.
void AddWebUsers(const CTempDir& dir, const std::string& listen,
                 const std::vector<CWebUserLine>& users) {
    CAppConfig config;
    std::string error;
    fs::create_directories(dir.File("config/ombrelix"));
    ASSERT_TRUE(!fs::exists(ConfPath(dir)) || config.Load(ConfPath(dir), error)) << error;
    config.Set("web", "listen", listen);
    for (const CWebUserLine& line : users) {
        CWebUser user{line.strName, "", line.aCameras.empty() ? EWebRole::Admin : EWebRole::Viewer,
                      line.aCameras};
        ASSERT_TRUE(HashWebPassword(line.strPassword, user.strHash, error)) << error;
        WriteWebUser(config, user);
    }
    ASSERT_TRUE(config.Save(ConfPath(dir), error)) << error;
}

std::string Local(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::string> CameraNames(CHttpClient& client) {
    std::vector<std::string> names;
    const CHttpAnswer answer = client.Get("/api/cameras");
    if (answer.nStatus == 200) {
        const json list = json::parse(answer.strBody);
        for (const json& camera : list["cameras"]) {
            names.push_back(camera["name"]);
        }
    }
    return names;
}

} // namespace

// The service serves its cameras: a live picture of a camera that keeps no frames for a
// window, users read again at SIGHUP.
TEST(WebServiceTest, ServesItsCamerasAndReadsItsUsersAgainAtSighup) {
    CTempDir dir;
    const int port = CTestProcess::FreePort();
    AddWebUsers(dir, "127.0.0.1:" + std::to_string(port), {{"admin", "secret-admin", {}}});
    CHeadlessChild service(dir, {"--headless", WriteCamera(dir, "yard", 0)});
    const std::string started = "web view on " + Local(port) + "/";
    ASSERT_TRUE(Eventually([&] { return service.Stderr().find(started) != std::string::npos; }))
        << service.Stderr();

    CHttpClient admin(Local(port));
    ASSERT_EQ(admin.Login("admin", "secret-admin").nStatus, 200);
    std::vector<std::string> names;
    ASSERT_TRUE(Eventually([&] { return !(names = CameraNames(admin)).empty(); }));
    ASSERT_EQ(names, std::vector<std::string>{"yard"});
    const CHttpAnswer snapshot = admin.Get("/api/cameras/yard/snapshot.jpg");
    EXPECT_EQ(snapshot.nStatus, 200);
    EXPECT_EQ(snapshot.Header("content-type"), "image/jpeg");
    EXPECT_EQ(snapshot.strBody.substr(0, 2), "\xFF\xD8");

    // A viewer added to the file is let in once the service has read it again.
    AddWebUsers(dir, "127.0.0.1:" + std::to_string(port), {{"guest", "secret-guest", {"yard"}}});
    CHttpClient guest(Local(port));
    EXPECT_EQ(guest.Login("guest", "secret-guest").nStatus, 401);
    service.Signal(SIGHUP);
    EXPECT_TRUE(Eventually([&] { return guest.Login("guest", "secret-guest").nStatus == 200; }));
    EXPECT_EQ(CameraNames(guest), std::vector<std::string>{"yard"});
    // Neither the address nor the admin changed: the admin's session goes on.
    EXPECT_EQ(CameraNames(admin), std::vector<std::string>{"yard"});

    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(10s), 0) << service.Stderr();
}

// Two processes on one machine: the second finds the address taken, says so once (also
// after SIGHUP) and runs its cameras on; --web-listen gives a third one an address of its
// own, where only its own camera is seen.
TEST(WebServiceTest, ATakenAddressIsSaidOnceAndWebListenServesElsewhere) {
    CTempDir dir;
    const int shared = CTestProcess::FreePort();
    AddWebUsers(dir, "127.0.0.1:" + std::to_string(shared), {{"admin", "secret-admin", {}}});
    CHeadlessChild first(dir, {"--headless", "--instance", "first", WriteCamera(dir, "yard", 0)});
    ASSERT_TRUE(Eventually([&] {
        return first.Stderr().find("web view on " + Local(shared)) != std::string::npos;
    })) << first.Stderr();

    CTempDir secondDir;
    fs::create_directories(secondDir.File("config"));
    fs::copy(dir.File("config/ombrelix"), secondDir.File("config/ombrelix"));
    const std::string gateFile = WriteCamera(secondDir, "gate", 0);
    CHeadlessChild second(secondDir, {"--headless", "--instance", "second", gateFile});
    const std::string address = "127.0.0.1:" + std::to_string(shared);
    ASSERT_TRUE(Eventually([&] { return second.Stderr().find(address) != std::string::npos; }))
        << second.Stderr();
    EXPECT_NE(second.Stderr().find("in use"), std::string::npos) << second.Stderr();
    second.Signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] {
        return second.Stderr().find("settings read again") != std::string::npos;
    })) << second.Stderr();
    EXPECT_EQ(Count(second.Stderr(), address), 1u) << second.Stderr();
    // Its camera runs on without the web view.
    EXPECT_TRUE(Eventually([&] { return CountFiles(secondDir.File("gate-images"), ".dib") > 0; }));
    EXPECT_EQ(second.WaitExit(0ms), -1);

    const int own = CTestProcess::FreePort();
    CTempDir thirdDir;
    fs::create_directories(thirdDir.File("config"));
    fs::copy(dir.File("config/ombrelix"), thirdDir.File("config/ombrelix"));
    CHeadlessChild third(thirdDir,
                         {"--headless", "--web-listen", "127.0.0.1:" + std::to_string(own),
                          WriteCamera(thirdDir, "porch", 0)});
    ASSERT_TRUE(Eventually([&] {
        return third.Stderr().find("web view on " + Local(own)) != std::string::npos;
    })) << third.Stderr();
    CHttpClient admin(Local(own));
    ASSERT_EQ(admin.Login("admin", "secret-admin").nStatus, 200);
    EXPECT_TRUE(
        Eventually([&] { return CameraNames(admin) == std::vector<std::string>{"porch"}; }));

    for (CHeadlessChild* child : {&first, &second, &third}) {
        child->Signal(SIGTERM);
        EXPECT_EQ(child->WaitExit(10s), 0) << child->Stderr();
    }
}

// A bad --web-listen is refused before anything starts.
TEST(WebServiceTest, ABadWebListenIsRefused) {
    CTempDir dir;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--headless", "--web-listen"},
          std::vector<std::string>{"--headless", "--web-listen", "camera.lan:8080", "a.cam"},
          std::vector<std::string>{"--web-listen=127.0.0.1:0", "--headless", "a.cam"}}) {
        CHeadlessChild child(dir, arguments);
        EXPECT_EQ(child.WaitExit(10s), 2);
        EXPECT_NE(child.Stderr().find("--web-listen"), std::string::npos) << child.Stderr();
    }
}

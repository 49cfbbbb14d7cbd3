#include "tests/web/WebTestSupport.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

constexpr int64_t Minute = 60 * 1000;

std::vector<std::string> CameraNames(const CHttpAnswer& answer) {
    std::vector<std::string> names;
    const json list = json::parse(answer.strBody);
    for (const auto& camera : list["cameras"]) {
        names.push_back(camera["name"]);
    }
    return names;
}

TEST(WebAccountsTest, NoUserNoServerAndItSaysHowToAddOne) {
    CWebFixture web;
    CAppConfig config;
    config.Set("web", "listen", "127.0.0.1:" + std::to_string(CTestProcess::FreePort()));
    EXPECT_FALSE(web.Start(config));
    EXPECT_FALSE(web.m_pServer->Status().bRunning);
    const auto lines = web.m_cameras.Sink().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("web view not started"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("ombrelix --web-user NAME"), std::string::npos) << lines[0];
    // Said once: a second SIGHUP with the same file says nothing new.
    EXPECT_FALSE(web.m_pServer->Apply(config));
    EXPECT_EQ(web.m_cameras.Sink().Lines().size(), 1u);
}

TEST(WebAccountsTest, AnAddressInUseIsReportedOnceAndTheProcessGoesOn) {
    CWebFixture first;
    ASSERT_TRUE(first.Start(first.BaseConfig()));
    CWebFixture second;
    CAppConfig config = second.BaseConfig("127.0.0.1:" + std::to_string(first.m_pServer->Port()));
    EXPECT_FALSE(second.Start(config));
    EXPECT_FALSE(second.m_pServer->Apply(config));
    const auto lines = second.m_cameras.Sink().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Address already in use"), std::string::npos) << lines[0];
    EXPECT_EQ(first.Client().Get("/").nStatus, 200) << "the first process serves on";
}

TEST(WebAccountsTest, LoginSetsAStrictSessionCookieAndLogoutEndsIt) {
    CWebFixture web;
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    CHttpClient client = web.Client();
    EXPECT_EQ(client.Get("/api/cameras").nStatus, 401);

    // Wrong password, unknown user, missing field, JSON body: only the right pair passes.
    EXPECT_EQ(client.Login("admin", "wrong").nStatus, 401);
    EXPECT_EQ(client.Login("nobody", "secret-admin").nStatus, 401);
    EXPECT_EQ(client.Post("/api/login", "user=admin").nStatus, 400);
    EXPECT_TRUE(client.m_strCookie.empty());
    const CHttpAnswer json =
        client.Post("/api/login", R"({"user":"admin","password":"secret-admin"})",
                    {"Content-Type: application/json"});
    EXPECT_EQ(json.nStatus, 200);

    const CHttpAnswer login = client.Login("admin", "secret-admin");
    ASSERT_EQ(login.nStatus, 200);
    ASSERT_EQ(login.aCookies.size(), 1u);
    const std::string& cookie = login.aCookies[0];
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "plain HTTP on loopback";
    // 256 random bits as 64 hex digits, never the password or its hash.
    const std::string token = client.m_strCookie.substr(client.m_strCookie.find('=') + 1);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(login.strBody.find("argon2"), std::string::npos);
    EXPECT_EQ(client.Get("/api/me").nStatus, 200);

    EXPECT_EQ(client.Post("/api/logout", "").nStatus, 200);
    EXPECT_EQ(client.Get("/api/me").nStatus, 401) << "the old cookie is worth nothing";
    for (const std::string& line : web.m_cameras.Sink().Lines()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-admin"), std::string::npos) << line;
    }
}

TEST(WebAccountsTest, AViewerSeesOnlyItsCamerasEvenByAddress) {
    CWebFixture web;
    const std::string folder = web.m_dir.Path() + "/";
    const std::string front = web.m_cameras.Add("front", folder);
    const std::string yard = web.m_cameras.Add(
        "yard", folder, 0, [](CCameraSettings& s) { SetText(s.m_szNamePrefix, "yard"); });
    // A second camera of one name is NAME-2 in start order.
    const std::string front2 = web.m_cameras.Add(
        "front", folder, 0, [](CCameraSettings& s) { SetText(s.m_szNamePrefix, "f2"); });
    EXPECT_EQ(front2, "front-2");
    CAppConfig config = web.BaseConfig();
    AddUser(config, "guest", "secret-guest", EWebRole::Viewer, {"yard"});
    ASSERT_TRUE(web.Start(config));
    ASSERT_TRUE(WaitFor([&] { return web.m_cameras.Sequence(yard) >= 2; }));

    CHttpClient admin = web.Admin();
    EXPECT_EQ(CameraNames(admin.Get("/api/cameras")),
              (std::vector<std::string>{"front", "yard", "front-2"}));
    CHttpClient guest = web.Client();
    ASSERT_EQ(guest.Login("guest", "secret-guest").nStatus, 200);
    EXPECT_EQ(CameraNames(guest.Get("/api/cameras")), std::vector<std::string>{"yard"});
    EXPECT_EQ(guest.Get("/api/cameras/yard/events").nStatus, 200);
    for (const char* path :
         {"/api/cameras/front", "/api/cameras/front/events", "/api/cameras/front/events/1",
          "/api/cameras/front/events/1/picture", "/api/cameras/front/events/1/clip",
          "/api/cameras/front/snapshot.jpg", "/api/cameras/front/live.mjpg",
          "/api/cameras/front-2/events", "/api/cameras/no%20such/events"}) {
        EXPECT_EQ(guest.Get(path).nStatus, 403) << path;
    }
    EXPECT_EQ(admin.Get("/api/cameras/front/events/1/picture").nStatus, 200);
    EXPECT_EQ(admin.Get("/api/cameras/no%20such/events").nStatus, 404);
}

TEST(WebAccountsTest, SessionsEndAfterThirtyIdleMinutesAndTwelveHoursAtMost) {
    CWebFixture web;
    web.m_bStepped = true;
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    CHttpClient idle = web.Admin();
    CHttpClient busy = web.Admin();
    // busy asks every 20 minutes; idle once at 29 minutes, then not for 30.
    int64_t now = 0;
    auto at = [&](int64_t minute) {
        web.m_stepped.Step(minute * Minute - now);
        now = minute * Minute;
    };
    at(20);
    EXPECT_EQ(busy.Get("/api/me").nStatus, 200);
    at(29);
    EXPECT_EQ(idle.Get("/api/me").nStatus, 200);
    at(40);
    EXPECT_EQ(busy.Get("/api/me").nStatus, 200);
    at(59);
    EXPECT_EQ(idle.Get("/api/me").nStatus, 401) << "30 minutes without a request";
    for (int64_t minute = 60; minute < 12 * 60; minute += 20) {
        at(minute);
        ASSERT_EQ(busy.Get("/api/me").nStatus, 200) << minute;
    }
    at(12 * 60);
    EXPECT_EQ(busy.Get("/api/me").nStatus, 401) << "12 hours after the login";
}

TEST(WebAccountsTest, AChangedOrRemovedUserLogsInAgain) {
    CWebFixture web;
    CAppConfig config = web.BaseConfig();
    AddUser(config, "guest", "secret-guest", EWebRole::Viewer, {"yard"});
    ASSERT_TRUE(web.Start(config));
    CHttpClient admin = web.Admin();
    CHttpClient guest = web.Client();
    ASSERT_EQ(guest.Login("guest", "secret-guest").nStatus, 200);

    AddUser(config, "guest", "secret-new", EWebRole::Viewer, {"yard"});
    ASSERT_TRUE(web.m_pServer->Apply(config)); // SIGHUP or Preferences OK
    EXPECT_EQ(guest.Get("/api/me").nStatus, 401);
    EXPECT_EQ(admin.Get("/api/me").nStatus, 200) << "an unchanged user keeps its session";
    EXPECT_EQ(guest.Login("guest", "secret-guest").nStatus, 401);
    EXPECT_EQ(guest.Login("guest", "secret-new").nStatus, 200);
    RemoveWebUser(config, "guest");
    ASSERT_TRUE(web.m_pServer->Apply(config));
    EXPECT_EQ(guest.Get("/api/me").nStatus, 401);
}

TEST(WebAccountsTest, FailedLoginsFromOneAddressWaitLongerEachTime) {
    CWebFixture web;
    web.m_bStepped = true;
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    CHttpClient client = web.Client();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(client.Login("admin", "guess").nStatus, 401) << i;
    }
    // After five failures: 1 s, then 2 s, 4 s ... (60 s at most) after each further one.
    for (const int64_t waitSeconds : {1, 2, 4, 8, 16, 32, 60, 60}) {
        const CHttpAnswer refused = client.Login("admin", "secret-admin");
        EXPECT_EQ(refused.nStatus, 429) << waitSeconds;
        EXPECT_EQ(refused.Header("retry-after"), std::to_string(waitSeconds));
        web.m_stepped.Step(waitSeconds * 1000 - 1);
        EXPECT_EQ(client.Login("admin", "secret-admin").nStatus, 429) << "not yet";
        web.m_stepped.Step(1);
        EXPECT_EQ(client.Login("admin", "guess").nStatus, 401);
    }
    web.m_stepped.Step(60 * 1000);
    EXPECT_EQ(client.Login("admin", "secret-admin").nStatus, 200);
    EXPECT_EQ(client.Login("admin", "guess").nStatus, 401) << "a login clears the count";

    int reports = 0;
    for (const std::string& line : web.m_cameras.Sink().Lines()) {
        reports += line.find("too many failed logins") != std::string::npos ? 1 : 0;
        EXPECT_EQ(line.find("guess"), std::string::npos) << line;
    }
    EXPECT_EQ(reports, 1) << "said once when the waits start";
}

TEST(WebAccountsTest, ChangingRequestsFromAnotherSiteAreRefused) {
    CWebFixture web;
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    CHttpClient client = web.Client();
    const std::string own = "Origin: " + web.Base();
    EXPECT_EQ(client
                  .Post("/api/login", "user=admin&password=secret-admin",
                        {"Origin: http://attacker.example",
                         "Content-Type: application/x-www-form-urlencoded"})
                  .nStatus,
              403);
    EXPECT_EQ(client
                  .Post("/api/login", "user=admin&password=secret-admin",
                        {own, "Content-Type: application/x-www-form-urlencoded"})
                  .nStatus,
              200);
    EXPECT_EQ(client.Get("/api/login").nStatus, 405);
}

} // namespace

#include "tests/web/UpdatesClient.h"
#include "tests/web/WebTestSupport.h"

#include <nlohmann/json.hpp>
#include <set>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The JPEG pictures of an MJPEG stream, parsed as they come.
class CMjpegReader {
public:
    // Takes a chunk of the stream; false once count pictures are in.
    bool Take(const std::string& chunk, size_t count) {
        m_strData += chunk;
        for (;;) {
            const size_t part = m_strData.find("--ombrelixframe\r\n");
            const size_t end = m_strData.find("\r\n\r\n", part);
            if (part == std::string::npos || end == std::string::npos) {
                break;
            }
            const std::string head = m_strData.substr(part, end - part);
            const size_t length = head.find("Content-Length: ");
            if (head.find("Content-Type: image/jpeg") == std::string::npos ||
                length == std::string::npos) {
                m_bBroken = true;
                return false;
            }
            const size_t size = std::stoul(head.substr(length + 16));
            if (m_strData.size() < end + 4 + size + 2) {
                break;
            }
            m_aPictures.push_back(m_strData.substr(end + 4, size));
            m_strData.erase(0, end + 4 + size + 2);
        }
        return m_aPictures.size() < count;
    }
    std::vector<std::string> m_aPictures;
    bool m_bBroken = false;

private:
    std::string m_strData;
};

TEST(WebLiveTest, TheLiveStreamShowsTheCameraScaledToTheWebWidth) {
    CWebFixture web;
    const std::string yard = web.m_cameras.Add("yard", web.m_dir.Path() + "/");
    CAppConfig config = web.BaseConfig();
    config.Set("web", "web_width", "160");
    ASSERT_TRUE(web.Start(config));
    EXPECT_FALSE(web.m_cameras.Watched(yard)) << "nobody watches yet";
    CHttpClient admin = web.Admin();
    // A snapshot of a camera nobody watched: it waits for the camera's first frame.
    const CHttpAnswer first = admin.Get("/api/cameras/yard/snapshot.jpg");
    EXPECT_EQ(first.nStatus, 200);
    EXPECT_EQ(JpegSize(first.strBody), std::make_pair(160, 120));
    CMjpegReader reader;
    bool watchedWhileStreaming = false;
    const CHttpAnswer answer =
        admin.Stream("/api/cameras/yard/live.mjpg", [&](const std::string& chunk) {
            watchedWhileStreaming = web.m_cameras.Watched(yard);
            return reader.Take(chunk, 4);
        });
    EXPECT_EQ(answer.nStatus, 200);
    EXPECT_EQ(answer.Header("content-type"), "multipart/x-mixed-replace; boundary=ombrelixframe");
    EXPECT_FALSE(reader.m_bBroken);
    ASSERT_EQ(reader.m_aPictures.size(), 4u);
    for (const std::string& picture : reader.m_aPictures) {
        EXPECT_EQ(JpegSize(picture), std::make_pair(160, 120)) << "320 x 240 scaled to 160";
    }
    EXPECT_NE(reader.m_aPictures.front(), reader.m_aPictures.back()) << "the square moves";
    EXPECT_TRUE(watchedWhileStreaming);
    EXPECT_TRUE(WaitFor([&] { return !web.m_cameras.Watched(yard); }))
        << "the stream ended: nobody watches";

    // A snapshot is one such picture, made while it is asked for.
    const CHttpAnswer snapshot = admin.Get("/api/cameras/yard/snapshot.jpg");
    EXPECT_EQ(snapshot.nStatus, 200);
    EXPECT_EQ(snapshot.Header("content-type"), "image/jpeg");
    EXPECT_EQ(JpegSize(snapshot.strBody), std::make_pair(160, 120));
}

// Three viewers of one camera: each picture is made once for all of them, and none while
// nobody watches.
TEST(WebLiveTest, EachPictureIsEncodedOnceForAllViewersAndOnlyWhileWatched) {
    CWebFixture web;
    web.m_cameras.Add("yard", web.m_dir.Path() + "/");
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    constexpr size_t Pictures = 8;
    // Logged in first (each login is a costly hash), so the three streams start together.
    std::vector<CHttpClient> clients;
    for (int v = 0; v < 3; ++v) {
        clients.push_back(web.Admin());
    }
    std::vector<std::thread> viewers;
    std::vector<size_t> received(3);
    for (size_t v = 0; v < 3; ++v) {
        viewers.emplace_back([&, v] {
            CMjpegReader reader;
            clients[v].Stream("/api/cameras/yard/live.mjpg", [&](const std::string& chunk) {
                return reader.Take(chunk, Pictures);
            });
            received[v] = reader.m_aPictures.size();
        });
    }
    for (std::thread& viewer : viewers) {
        viewer.join();
    }
    const uint64_t encoded = web.m_pServer->Status().nPicturesEncoded;
    for (const size_t count : received) {
        EXPECT_EQ(count, Pictures);
    }
    // One picture per frame for all three; made per viewer it would be 24 and more.
    EXPECT_LT(encoded, 2 * Pictures);
    std::this_thread::sleep_for(600ms);
    const uint64_t after = web.m_pServer->Status().nPicturesEncoded;
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(web.m_pServer->Status().nPicturesEncoded, after) << "nobody watches";
}

TEST(WebLiveTest, AtMostWebFpsPicturesASecond) {
    CWebFixture web;
    web.m_cameras.Add("yard", web.m_dir.Path() + "/"); // a frame every 100 ms
    CAppConfig config = web.BaseConfig();
    config.Set("web", "web_fps", "2");
    ASSERT_TRUE(web.Start(config));
    CHttpClient admin = web.Admin();
    CMjpegReader reader;
    const auto start = std::chrono::steady_clock::now();
    admin.Stream("/api/cameras/yard/live.mjpg", [&](const std::string& chunk) {
        reader.Take(chunk, SIZE_MAX);
        return std::chrono::steady_clock::now() - start < 2s;
    });
    EXPECT_GE(reader.m_aPictures.size(), 2u);
    EXPECT_LE(reader.m_aPictures.size(), 6u) << "2 a second over 2 s, not 10";
}

TEST(WebLiveTest, UpdatesTellEventsAndMotionOfTheCamerasTheUserMaySee) {
    CWebFixture web;
    const std::string yard = web.m_cameras.Add("yard", web.m_dir.Path() + "/");
    const std::string gate =
        web.m_cameras.Add("gate", web.m_dir.Path() + "/", 0,
                          [](CCameraSettings& s) { SetText(s.m_szNamePrefix, "gate"); });
    CAppConfig config = web.BaseConfig();
    AddUser(config, "guest", "secret-guest", EWebRole::Viewer, {"yard"});
    ASSERT_TRUE(web.Start(config));
    const int port = web.m_pServer->Port();

    CHttpClient admin = web.Admin();
    CUpdatesClient adminUpdates;
    ASSERT_EQ(adminUpdates.Connect(port, admin.m_strCookie), 101);
    const auto event = adminUpdates.NextOf("event", "gate", 5s);
    ASSERT_TRUE(event);
    const int sequence = (*event)["event"]["sequence"];
    EXPECT_GT(sequence, 0);
    EXPECT_EQ((*event)["event"]["picture"],
              "/api/cameras/gate/events/" + std::to_string(sequence) + "/picture");
    EXPECT_EQ(admin.Get((*event)["event"]["picture"]).nStatus, 200) << "stored before it is told";

    CHttpClient guest = web.Client();
    ASSERT_EQ(guest.Login("guest", "secret-guest").nStatus, 200);
    CUpdatesClient guestUpdates;
    ASSERT_EQ(guestUpdates.Connect(port, guest.m_strCookie), 101);
    int messages = 0;
    while (auto message = guestUpdates.Next(1s)) {
        EXPECT_EQ((*message)["camera"], "yard") << message->dump();
        if (++messages == 10) {
            break;
        }
    }
    EXPECT_EQ(messages, 10);

    // Logging out ends the page's updates.
    EXPECT_EQ(guest.Post("/api/logout", "").nStatus, 200);
    EXPECT_TRUE(WaitFor([&] {
        guestUpdates.Next(10ms);
        return guestUpdates.Closed();
    }));
    // No session, or a page of another site: no updates.
    CUpdatesClient none;
    EXPECT_EQ(none.Connect(port, ""), 401);
    CUpdatesClient foreign;
    EXPECT_EQ(foreign.Connect(port, admin.m_strCookie, "http://attacker.example"), 403);
}

TEST(WebLiveTest, ALostSourceShowsInTheHealthOfItsCamerasUntilItIsBack) {
    auto device = std::make_shared<CFakeCaptureDriver>("Porch camera");
    CWebFeed feed;
    CTempDir dir;
    CPatternCameras cameras(feed, {VirtualStartWidth, VirtualStartHeight}, device);
    cameras.Add("porch", dir.Path() + "/", 1);
    cameras.Add("yard", dir.Path() + "/", 0,
                [](CCameraSettings& s) { SetText(s.m_szNamePrefix, "y"); });
    CAppConfig config;
    config.Set("web", "listen", "127.0.0.1:" + std::to_string(CTestProcess::FreePort()));
    AddUser(config, "admin", "secret-admin");
    CWebServerOptions options;
    options.pDiagnostics = &cameras.Sink();
    CWebServer server(cameras, feed, options);
    ASSERT_TRUE(server.Apply(config));
    CHttpClient admin("http://127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_EQ(admin.Login("admin", "secret-admin").nStatus, 200);
    CUpdatesClient updates;
    ASSERT_EQ(updates.Connect(server.Port(), admin.m_strCookie), 101);

    auto health = [&](const std::string& camera) {
        const json list = json::parse(admin.Get("/api/cameras").strBody);
        for (const auto& entry : list["cameras"]) {
            if (entry["name"] == camera) {
                return entry["health"];
            }
        }
        return json();
    };
    device->m_bUnplugged = true;
    const auto lost = updates.NextOf("health", "porch", 5s);
    ASSERT_TRUE(lost);
    EXPECT_EQ((*lost)["what"], "video source lost");
    EXPECT_EQ((*lost)["ended"], false);
    ASSERT_EQ(health("porch").size(), 1u);
    EXPECT_EQ(health("porch")[0]["what"], "video source lost");
    EXPECT_TRUE(health("yard").empty()) << "the pattern source is fine";

    device->m_bUnplugged = false;
    const auto back = updates.NextOf("health", "porch", 5s);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["ended"], true);
    EXPECT_NE((*back)["line"].get<std::string>().find("works again"), std::string::npos);
    EXPECT_TRUE(health("porch").empty());
}

// The readout of a camera that ignores lighting changes counts them (its first tick, against
// the empty reference, is one); a camera without the gate counts none.
TEST(WebLiveTest, TheReadoutSaysLightingChangesOfACameraThatIgnoresThem) {
    CWebFixture web;
    const std::string gated =
        web.m_cameras.Add("gated", web.m_dir.Path() + "/", 0, [](CCameraSettings& s) {
            SetText(s.m_szNamePrefix, "g");
            s.SetExtension("lighting", "1");
        });
    const std::string plain =
        web.m_cameras.Add("plain", web.m_dir.Path() + "/", 0, [](CCameraSettings& s) {
            SetText(s.m_szNamePrefix, "p");
            s.SetExtension("lighting", "0");
        });
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    CHttpClient admin = web.Admin();
    auto readout = [&](const std::string& camera) {
        EXPECT_EQ(admin.Get("/api/cameras/" + camera + "/snapshot.jpg").nStatus, 200);
        return json::parse(admin.Get("/api/cameras/" + camera).strBody)["readout"];
    };
    const json gatedReadout = readout(gated);
    ASSERT_TRUE(gatedReadout.is_object());
    EXPECT_GE(gatedReadout["lighting_ticks"].get<int64_t>(), 1);
    EXPECT_TRUE(gatedReadout["lighting_change"].is_boolean());
    const json plainReadout = readout(plain);
    ASSERT_TRUE(plainReadout.is_object());
    EXPECT_EQ(plainReadout["lighting_ticks"], 0);
    EXPECT_EQ(plainReadout["lighting_change"], false);
}

} // namespace

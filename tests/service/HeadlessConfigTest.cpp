#include "actions/MqttMessages.h"
#include "actions/MqttProcess.h"
#include "platform/AppConfig.h"
#include "tests/MosquittoBroker.h"
#include "tests/drivers/NetworkTestSupport.h"
#include "tests/service/HeadlessTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace headless_test;

// SIGHUP also reads ombrelix.conf: a broker named there afterwards gets the running
// camera's events, numbered on from the events stored before.
TEST(HeadlessConfigTest, SighupAppliesANewBrokerToARunningCamera) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());

    CTempDir dir;
    const std::string camera = WriteCamera(dir, "gate", 0);
    CHeadlessChild child(dir, {"--headless", camera});
    const std::string images = dir.File("gate-images");
    ASSERT_TRUE(Eventually([&] { return CountFiles(images, ".dib") >= 2; })) << child.Stderr();
    EXPECT_TRUE(subscriber.On("ombrelix/gate/event").empty());

    CAppConfig config;
    config.Set("mqtt", "host", "127.0.0.1");
    config.Set("mqtt", "port", std::to_string(broker.Port()));
    std::string error;
    ASSERT_TRUE(config.Save(dir.File("config/ombrelix/ombrelix.conf"), error)) << error;
    const size_t before = CountFiles(images, ".dib");
    child.Signal(SIGHUP);

    ASSERT_TRUE(Eventually([&] { return !subscriber.On("ombrelix/gate/event").empty(); }))
        << child.Stderr();
    const std::string event = subscriber.On("ombrelix/gate/event").front();
    const size_t at = event.find("\"sequence\":");
    ASSERT_NE(at, std::string::npos) << event;
    EXPECT_GT(std::stoul(event.substr(at + 11)), before) << event;
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(2s), 0) << child.Stderr();
}

// Each service has its own availability under its --instance name ("service" without
// one): a second service of a live one's name is refused at its start, and stopping one
// leaves the other's cameras available.
TEST(HeadlessConfigTest, ServiceInstancesHaveTheirOwnAvailability) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CTempDir dir;
    CAppConfig config;
    config.Set("mqtt", "host", "127.0.0.1");
    config.Set("mqtt", "port", std::to_string(broker.Port()));
    std::string error;
    ASSERT_TRUE(config.Save(dir.File("config/ombrelix/ombrelix.conf"), error)) << error;
    const std::string host = MqttTopicLevel(MqttHostName());
    const auto state = [&](const std::string& process) {
        return CMqttSubscriber::Retained(broker.Port(),
                                         "ombrelix/" + host + "/" + process + "/state");
    };

    CHeadlessChild front(dir, {"--headless", "--instance", "front", WriteCamera(dir, "gate", 0)});
    ASSERT_TRUE(Eventually([&] { return state("front") == "online"; })) << front.Stderr();
    const std::string second = WriteCamera(dir, "porch", 0);
    CHeadlessChild twin(dir, {"--headless", "--instance=front", second});
    EXPECT_EQ(twin.WaitExit(5s), 1);
    EXPECT_NE(twin.Stderr().find("named \"front\""), std::string::npos) << twin.Stderr();
    EXPECT_NE(twin.Stderr().find("--instance NAME"), std::string::npos) << twin.Stderr();
    CHeadlessChild plain(dir, {"--headless", second});
    ASSERT_TRUE(Eventually([&] { return state("service") == "online"; })) << plain.Stderr();

    front.Signal(SIGTERM);
    EXPECT_EQ(front.WaitExit(5s), 0) << front.Stderr();
    EXPECT_EQ(state("front"), "offline");
    EXPECT_EQ(state("service"), "online");
    plain.Signal(SIGTERM);
    EXPECT_EQ(plain.WaitExit(5s), 0) << plain.Stderr();
}

// A network camera added to ombrelix.conf and a camera file naming its row, in a watched
// folder: one SIGHUP gives the row and starts the camera on it.
TEST(HeadlessConfigTest, SighupStartsACameraOnANewlyListedNetworkSource) {
    CCameraServer server("mjpeg_server.py", "");
    ASSERT_TRUE(WriteTestPictures(server.Folder(), 160, 120, 4));
    server.Start();
    OMBRELIX_REQUIRE_CAMERA_SERVER(server);

    CTempDir dir;
    fs::create_directory(dir.File("cameras"));
    WriteCamera(dir, "cameras/local", 0);
    // Acting on the first motion tick: the stream's few pictures may repeat between ticks.
    WriteCamera(dir, "cameras/porch", 0, [](CCameraSettings& s) {
        s.m_nVideoSource = 1;
        s.m_dDetectionTime = 0;
    });
    CHeadlessChild child(dir, {"--headless", dir.File("cameras")});
    ASSERT_TRUE(Eventually([&] {
        return child.Stderr().find("porch: cannot start camera") != std::string::npos;
    })) << child.Stderr();

    CAppConfig config;
    config.Set("sources", "name1", "Porch");
    config.Set("sources", "url1", server.Url("/stream.mjpg"));
    std::string error;
    ASSERT_TRUE(config.Save(dir.File("config/ombrelix/ombrelix.conf"), error)) << error;
    child.Signal(SIGHUP);
    EXPECT_TRUE(Eventually([&] {
        return CountFiles(dir.File("cameras/porch-images"), ".dib") > 0;
    })) << child.Stderr();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(2s), 0) << child.Stderr();
}

// Three network cameras that accept connections and never answer, listed before the start
// or by a SIGHUP: each waits for its first picture on a thread of its own, so a SIGTERM half
// a second later still ends the service at once, whatever they do.
TEST(HeadlessConfigTest, FrozenNetworkCamerasNeverHoldUpSigterm) {
    std::vector<std::unique_ptr<CCameraServer>> servers;
    for (const auto& [script, variant] :
         {std::pair{"rtsp_server.py", "h264"}, std::pair{"mjpeg_server.py", ""},
          std::pair{"rtsp_server.py", "h264"}}) {
        servers.push_back(std::make_unique<CCameraServer>(script, variant));
        ASSERT_TRUE(WriteTestPictures(servers.back()->Folder(), 160, 120, 2));
        servers.back()->Start();
        OMBRELIX_REQUIRE_CAMERA_SERVER(*servers.back());
        servers.back()->Process().Freeze();
    }
    CAppConfig config;
    for (size_t k = 0; k < servers.size(); ++k) {
        const std::string n = std::to_string(k + 1);
        const bool rtsp = k != 1;
        config.Set("sources", "name" + n, "Frozen " + n);
        config.Set("sources", "url" + n, servers[k]->Url(rtsp ? "/stream" : "/stream.mjpg"));
    }
    for (const bool bListedBySighup : {false, true}) {
        SCOPED_TRACE(bListedBySighup ? "listed by SIGHUP" : "listed before the start");
        CTempDir dir;
        const std::string camera = WriteCamera(dir, "gate", 0);
        const std::string conf = dir.File("config/ombrelix/ombrelix.conf");
        std::string error;
        if (!bListedBySighup) {
            ASSERT_TRUE(config.Save(conf, error)) << error;
        }
        CHeadlessChild child(dir, {"--headless", camera});
        if (bListedBySighup) {
            ASSERT_TRUE(Eventually([&] {
                return child.Stderr().find("gate: started") != std::string::npos;
            })) << child.Stderr();
            ASSERT_TRUE(config.Save(conf, error)) << error;
            child.Signal(SIGHUP);
        }
        std::this_thread::sleep_for(500ms);
        child.Signal(SIGTERM);
        EXPECT_EQ(child.WaitExit(2s), 0) << child.Stderr();
    }
}

} // namespace

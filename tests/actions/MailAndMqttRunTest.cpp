#include "actions/ActionChain.h"
#include "engine/CameraEngine.h"
#include "tests/MosquittoBroker.h"
#include "tests/SmtpServer.h"
#include "tests/actions/ActionsTestSupport.h"
#include "tests/actions/NotifyTestSupport.h"
#include "tests/actions/PatternSource.h"

#include <gtest/gtest.h>

namespace {

constexpr int RunTicks = 3;

// The whole road: a camera on the pattern source, its chain built from an ombrelix.conf
// naming a real mail server and a real broker; its motion events reach the mailbox with
// their pictures and log lines, and a subscriber gets their JSON. The store folder is
// typed with a trailing '/' (as a new camera's is) and JPEGs are stored, which the
// converter places one event late: each event names only its own files, each JPEG comes
// on its own topic when placed, and no path carries "//".
TEST(MailAndMqttRunTest, MotionEventsReachTheMailboxAndTheSubscriber) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());

    CTempDir dir;
    CCurrentDirectory cwd(dir.Path());
    CPatternSource source;
    CCameraSettings settings = CPatternSource::Camera(dir.Path());
    SetText(settings.m_szMailTo, "owner@example.org");
    ASSERT_EQ(std::string(settings.m_szStoreDir), dir.Path() + "/");
    settings.m_bSaveJpeg = 1;
    CTestPlatform platform;
    CCameraEngine engine(platform, platform, platform, &source.Table(),
                         std::make_shared<const CCameraSettings>(settings), BuildEventActions);
    engine.SetCameraName("cam");
    engine.ApplyAppConfig(std::make_shared<const CAppConfig>(
        ConfigOf("[mail]\nsmtp=" + smtp.Url() + "\nmail_interval=0\n[mqtt]\nhost=" +
                 "127.0.0.1\nport=" + std::to_string(broker.Port()) + "\n")));
    for (int tick = 1; tick <= RunTicks; ++tick) {
        ASSERT_TRUE(source.Grab());
        ASSERT_TRUE(engine.Tick());
    }
    ASSERT_EQ(engine.Sequence(), RunTicks);

    ASSERT_TRUE(Eventually([&] { return subscriber.On("ombrelix/cam/event").size() == RunTicks; }));
    const std::vector<std::string> events = subscriber.On("ombrelix/cam/event");
    for (int event = 1; event <= RunTicks; ++event) {
        const std::string& json = events[size_t(event - 1)];
        EXPECT_NE(json.find("\"sequence\":" + std::to_string(event) + ",\"cause\":\"motion\""),
                  std::string::npos)
            << json;
        EXPECT_NE(json.find("\"files\":[\"" + dir.Path() + "/img00000" + std::to_string(event) +
                            "-00.dib\"],\"box\":["),
                  std::string::npos)
            << json;
    }
    EXPECT_FALSE(subscriber.On("ombrelix/cam/snapshot").empty());

    ASSERT_TRUE(smtp.WaitForMessages(1));
    const CReceivedMail mail = smtp.Messages()[0];
    EXPECT_EQ(mail.aRecipients, (std::vector<std::string>{"owner@example.org"}));
    EXPECT_NE(mail.strData.find("Subject: ombrelix update cam 2001-03-02 14:05:09"),
              std::string::npos);
    EXPECT_NE(mail.strData.find("img000001-00\tdetect."), std::string::npos) << "its log line";
    EXPECT_NE(mail.strData.find("filename=\"img000001-00.jpg\""), std::string::npos);
    engine.Close();
    ASSERT_TRUE(Eventually([&] { return subscriber.On("ombrelix/cam/jpeg").size() == RunTicks; }));
    const std::vector<std::string> jpegs = subscriber.On("ombrelix/cam/jpeg");
    for (int event = 1; event <= RunTicks; ++event) {
        const std::string path = dir.Path() + "/img00000" + std::to_string(event) + "-00.jpg";
        EXPECT_EQ(jpegs[size_t(event - 1)],
                  "{\"sequence\":" + std::to_string(event) + ",\"file\":\"" + path + "\"}");
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), "ombrelix/cam/jpeg"), jpegs.back());
    // The chain's retention says the storage state the camera started with, retained.
    const std::string storage = CMqttSubscriber::Retained(broker.Port(), "ombrelix/cam/storage");
    EXPECT_EQ(storage.rfind("{\"camera\":\"cam\",\"used_mb\":", 0), 0u) << storage;
    EXPECT_NE(storage.find(",\"state\":\""), std::string::npos) << storage;
    for (const CMqttMessage& message : subscriber.Messages()) {
        if (message.strTopic.rfind("ombrelix/cam/", 0) == 0 &&
            message.strTopic != "ombrelix/cam/snapshot") {
            EXPECT_EQ(message.strPayload.find("//"), std::string::npos) << message.strPayload;
        }
    }
    EXPECT_TRUE(platform.Reports().empty());
}

} // namespace

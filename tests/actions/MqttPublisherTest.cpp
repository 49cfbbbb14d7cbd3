#include "actions/MqttPublisher.h"

#include "actions/MqttLink.h"
#include "engine/CameraEngine.h"
#include "net/MqttClient.h"
#include "tests/MosquittoBroker.h"
#include "tests/actions/JpegTestSupport.h"
#include "tests/actions/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* Camera = "front door";
constexpr const char* Host = "testhost";
constexpr const char* EventTopic = "ombrelix/front door/event";
constexpr const char* SnapshotTopic = "ombrelix/front door/snapshot";
constexpr const char* MotionTopic = "ombrelix/front door/motion";
constexpr const char* StateTopic = "ombrelix/testhost/state";

CTickInfo Tick(int64_t monotonicMs, bool motion) {
    CTickInfo tick;
    tick.nMonotonicMs = monotonicMs;
    tick.bMotion = motion;
    return tick;
}

// The "sequence" of each event JSON, in order.
std::vector<int> Sequences(const std::vector<std::string>& events) {
    std::vector<int> sequences;
    for (const std::string& json : events) {
        const size_t at = json.find("\"sequence\":");
        sequences.push_back(at == std::string::npos ? -1 : std::atoi(json.c_str() + at + 11));
    }
    return sequences;
}

class MqttPublisherTest : public ::testing::Test {
protected:
    std::shared_ptr<CMqttLink> Link(const CMqttBroker& setting) {
        return std::make_shared<CMqttLink>(setting, m_platform, Host);
    }

    void Fire(CMqttPublisher& publisher, int32_t sequence, ECause cause) {
        CEvent event = m_frame.Event(cause, sequence, m_platform.Now());
        event.aFiles = {"/store/img" + std::to_string(sequence) + ".dib"};
        publisher.OnEvent(event);
    }

    CNotifyPlatform m_platform;
    CTestFrame m_frame;
};

TEST_F(MqttPublisherTest, EventGoesOutAsJsonThenItsSnapshotWithMotionStateAndDiscovery) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());
    auto pLink = Link(broker.Setting());
    CMqttPublisher publisher(pLink, Camera, m_platform, m_platform);
    publisher.OnTick(Tick(1000, true));
    CEvent event = m_frame.Event(ECause::Motion, 12, m_platform.Now());
    event.aFiles = {"/store/img000012-00.dib", "/store/img000011-00.jpg"};
    publisher.OnEvent(event);
    ASSERT_TRUE(Eventually([&] {
        return !subscriber.On(SnapshotTopic).empty() && !subscriber.On(MotionTopic).empty();
    }));

    const std::vector<std::string> events = subscriber.On(EventTopic);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "{\"camera\":\"front door\",\"sequence\":12,\"cause\":\"motion\","
                         "\"time\":\"2001-03-02T15:05:09+01:00\",\"changed_percent\":12.50,"
                         "\"position\":[12,7],\"color\":[10,20,30],"
                         "\"files\":[\"/store/img000012-00.dib\",\"/store/img000011-00.jpg\"]}");
    EXPECT_EQ(subscriber.On(MotionTopic), (std::vector<std::string>{"ON"}));
    // The JSON comes before the picture.
    const std::vector<CMqttMessage> all = subscriber.Messages();
    const auto index = [&](const std::string& topic) {
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].strTopic == topic) {
                return i;
            }
        }
        return all.size();
    };
    EXPECT_LT(index(EventTopic), index(SnapshotTopic));

    // The snapshot is the event's frame as JPEG, and the broker keeps it.
    const std::string jpeg = subscriber.On(SnapshotTopic)[0];
    CTempDir dir;
    WriteWholeFile(dir.File("s.jpg"), jpeg);
    const CDecodedJpeg picture = DecodeJpegFile(dir.File("s.jpg"));
    EXPECT_EQ(picture.width, CTestFrame::Width);
    EXPECT_EQ(picture.height, CTestFrame::Height);
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), SnapshotTopic), jpeg);
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), StateTopic), "online");

    const std::vector<std::string> sensor =
        subscriber.On("homeassistant/binary_sensor/ombrelix_testhost/front_door_motion/config");
    ASSERT_EQ(sensor.size(), 1u);
    EXPECT_NE(sensor[0].find("\"state_topic\":\"ombrelix/front door/motion\""), std::string::npos);
    EXPECT_NE(sensor[0].find("\"device_class\":\"motion\""), std::string::npos);
    EXPECT_NE(sensor[0].find("\"availability_topic\":\"ombrelix/testhost/state\""),
              std::string::npos);
    const std::vector<std::string> entity =
        subscriber.On("homeassistant/camera/ombrelix_testhost/front_door/config");
    ASSERT_EQ(entity.size(), 1u);
    EXPECT_NE(entity[0].find("\"topic\":\"ombrelix/front door/snapshot\""), std::string::npos);

    // A clean end says "offline" itself; nothing failed on the way.
    pLink->Close();
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), StateTopic), "offline");
    EXPECT_TRUE(m_platform.Lines().empty()) << m_platform.All();
}

// Motion goes OFF once MotionOffMs pass without a motion tick; capture events mark the
// order in which the states were sent.
TEST_F(MqttPublisherTest, MotionTurnsOffFiveSecondsAfterTheLastMotionTick) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());
    CMqttPublisher publisher(Link(broker.Setting()), Camera, m_platform, m_platform);
    publisher.OnTick(Tick(1000, true));
    Fire(publisher, 1, ECause::Motion);
    publisher.OnTick(Tick(3000, true)); // motion goes on without a new event
    publisher.OnTick(Tick(7999, false));
    Fire(publisher, 2, ECause::Capture);
    publisher.OnTick(Tick(8000, false));
    Fire(publisher, 3, ECause::Capture);
    publisher.OnTick(Tick(20000, false));
    Fire(publisher, 4, ECause::Motion);
    publisher.Close();
    ASSERT_TRUE(Eventually([&] { return subscriber.On(MotionTopic).size() == 4; }));
    std::vector<std::string> order;
    for (const CMqttMessage& message : subscriber.Messages()) {
        if (message.strTopic == MotionTopic) {
            order.push_back(message.strPayload);
        } else if (message.strTopic == EventTopic) {
            order.push_back(std::to_string(Sequences({message.strPayload})[0]));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1", "ON", "2", "OFF", "3", "4", "ON", "OFF"}));
}

TEST_F(MqttPublisherTest, BrokerStoppedAndRestartedGetsTheEventsQueuedMeanwhile) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());
    auto pLink = Link(broker.Setting());
    CMqttPublisher publisher(pLink, Camera, m_platform, m_platform);
    ASSERT_TRUE(Eventually([&] { return pLink->Connected(); }));
    Fire(publisher, 1, ECause::Capture);
    ASSERT_TRUE(Eventually([&] { return subscriber.On(EventTopic).size() == 1; }));

    broker.Stop();
    ASSERT_TRUE(Eventually([&] { return m_platform.Count(CMqttLink::PublishFailed) == 1; }));
    for (int32_t sequence = 2; sequence <= 4; ++sequence) {
        Fire(publisher, sequence, ECause::Capture);
    }
    // Long enough for a second attempt, which must not report again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    broker.Start();
    ASSERT_TRUE(broker.Running());
    ASSERT_TRUE(Eventually([&] { return subscriber.On(EventTopic).size() == 4; }))
        << m_platform.All();
    EXPECT_EQ(Sequences(subscriber.On(EventTopic)), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_TRUE(Eventually([&] { return m_platform.Count("works again") == 1; }));
    EXPECT_EQ(m_platform.Count(std::string(CMqttLink::PublishFailed) + ": 127.0.0.1:"), 1u)
        << m_platform.All();
}

TEST_F(MqttPublisherTest, KilledProgramLeavesItsWillOffline) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CTempDir dir;
    CTestProcess helper;
    ASSERT_TRUE(helper.Start({OMBRELIX_BINARY_DIR "/bin/ombrelix-mqtt-helper",
                              std::to_string(broker.Port()), "willhost"},
                             dir.File("out"), dir.File("err")));
    ASSERT_TRUE(Eventually([&] { return ReadWholeFile(dir.File("out")) == "connected\n"; }))
        << ReadWholeFile(dir.File("err"));
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), "ombrelix/willhost/state"), "online");
    helper.Kill();
    EXPECT_TRUE(Eventually([&] {
        return CMqttSubscriber::Retained(broker.Port(), "ombrelix/willhost/state") == "offline";
    }));
}

TEST_F(MqttPublisherTest, RefusedLoginIsReportedOnceWithoutThePassword) {
    CMosquittoBroker broker(true);
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttBroker setting = broker.Setting();
    setting.strUser = CMosquittoBroker::User;
    setting.strPassword = "wrong-Mq-Secret";
    auto pLink = Link(setting);
    CMqttPublisher publisher(pLink, Camera, m_platform, m_platform);
    Fire(publisher, 1, ECause::Motion);
    ASSERT_TRUE(Eventually([&] {
        const std::string log = broker.Log();
        return log.find("not authorised") != log.rfind("not authorised");
    })) << broker.Log();
    EXPECT_EQ(m_platform.Count(CMqttLink::PublishFailed), 1u) << m_platform.All();
    EXPECT_EQ(m_platform.Count("not authorised"), 1u) << m_platform.All();
    EXPECT_EQ(m_platform.All().find("wrong-Mq-Secret"), std::string::npos);

    setting.strPassword = CMosquittoBroker::Password;
    auto pRight = Link(setting);
    CMqttPublisher right(pRight, "other camera", m_platform, m_platform);
    EXPECT_TRUE(Eventually([&] { return pRight->Connected(); }));
}

TEST_F(MqttPublisherTest, FullQueueDropsTheOldestOnceReportedAndSendsTheRest) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());
    broker.Stop();
    auto pLink = Link(broker.Setting());
    CMqttPublisher publisher(pLink, Camera, m_platform, m_platform);
    const int32_t count = static_cast<int32_t>(CMqttLink::QueueCapacity) + 8;
    for (int32_t sequence = 1; sequence <= count; ++sequence) {
        Fire(publisher, sequence, ECause::Capture);
    }
    EXPECT_EQ(m_platform.Count(CMqttLink::QueueFull), 1u) << m_platform.All();
    broker.Start();
    ASSERT_TRUE(Eventually([&] {
        const std::vector<int> got = Sequences(subscriber.On(EventTopic));
        return !got.empty() && got.back() == count;
    }));
    const std::vector<int> got = Sequences(subscriber.On(EventTopic));
    ASSERT_EQ(got.size(), CMqttLink::QueueCapacity);
    EXPECT_EQ(got.front(), 9);
    EXPECT_TRUE(Eventually([&] { return m_platform.Count("MQTT queue works again") == 1; }))
        << m_platform.All();
}

TEST_F(MqttPublisherTest, ProbeShowsTheBrokersAnswer) {
    CMosquittoBroker broker(true);
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttBroker setting = broker.Setting();
    std::string answer;
    EXPECT_FALSE(CMqttClient::Probe(setting, std::chrono::seconds(5), answer));
    EXPECT_NE(answer.find("not authorised"), std::string::npos) << answer;
    setting.strUser = CMosquittoBroker::User;
    setting.strPassword = CMosquittoBroker::Password;
    EXPECT_TRUE(CMqttClient::Probe(setting, std::chrono::seconds(5), answer));
    EXPECT_EQ(answer, "Connection Accepted.");
    setting.nPort = CTestProcess::FreePort();
    EXPECT_FALSE(CMqttClient::Probe(setting, std::chrono::seconds(5), answer));
    EXPECT_FALSE(answer.empty());
}

} // namespace

namespace {

// New broker settings (a saved Preferences) give new cameras a second link while the old
// cameras keep theirs: the two neither take each other's session nor say "offline" for
// the host while one of them is still there.
TEST_F(MqttPublisherTest, TwoLinksOfOneHostLiveSideBySide) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttBroker other = broker.Setting();
    other.strUser = "changed"; // another setting, the same broker and host
    auto pOld = Link(broker.Setting());
    auto pNew = Link(other);
    auto pOldCamera = std::make_unique<CMqttPublisher>(pOld, "old", m_platform, m_platform);
    CMqttPublisher newCamera(pNew, "new", m_platform, m_platform);
    ASSERT_TRUE(Eventually([&] { return pOld->Connected() && pNew->Connected(); }));
    pOldCamera.reset();
    pOld.reset();
    Fire(newCamera, 1, ECause::Capture);
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), StateTopic), "online");
    EXPECT_TRUE(pNew->Connected());
    EXPECT_TRUE(m_platform.Lines().empty()) << m_platform.All();
}

} // namespace

namespace {

// A broker that stops answering holds the link, never the camera: the link hands
// libmosquitto only a few unacknowledged messages, the rest wait in its bounded queue
// (the oldest dropped, reported once), and all that is kept arrives after the thaw.
TEST_F(MqttPublisherTest, StalledBrokerCostsTheCameraNothingAndMemoryStaysBounded) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());
    auto pLink = Link(broker.Setting());
    CMqttPublisher publisher(pLink, Camera, m_platform, m_platform);
    ASSERT_TRUE(Eventually([&] { return pLink->Connected(); }));
    broker.Freeze();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int32_t count = 100;
    for (int32_t sequence = 1; sequence <= count; ++sequence) {
        Fire(publisher, sequence, ECause::Capture);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(m_platform.Count(CMqttLink::QueueFull), 1u) << m_platform.All();
    broker.Thaw();
    ASSERT_TRUE(Eventually([&] {
        const std::vector<int> got = Sequences(subscriber.On(EventTopic));
        return !got.empty() && got.back() == count;
    })) << m_platform.All();
    const std::vector<int> got = Sequences(subscriber.On(EventTopic));
    // The queue's room and the few handed to libmosquitto, no more.
    constexpr size_t InFlightEvents = 8; // 16 unacknowledged messages, two for each event
    EXPECT_LE(got.size(), CMqttLink::QueueCapacity + InFlightEvents)
        << "dropped while the broker stalled";
    EXPECT_GE(got.size(), CMqttLink::QueueCapacity);
}

} // namespace

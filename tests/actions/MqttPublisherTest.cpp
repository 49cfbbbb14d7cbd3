#include "actions/MqttPublisher.h"

#include "actions/MqttMessages.h"
#include "actions/MqttProcess.h"
#include "engine/CameraEngine.h"
#include "net/MqttClient.h"
#include "net/MqttLink.h"
#include "platform/Backoff.h"
#include "tests/MosquittoBroker.h"
#include "tests/actions/JpegTestSupport.h"
#include "tests/actions/NotifyTestSupport.h"
#include "tests/support/SteppedClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* Camera = "front door";
constexpr const char* Process = "test";
constexpr const char* EventTopic = "ombrelix/front door/event";
constexpr const char* SnapshotTopic = "ombrelix/front door/snapshot";
constexpr const char* MotionTopic = "ombrelix/front door/motion";
constexpr const char* JpegTopic = "ombrelix/front door/jpeg";

// The availability of the test's links: this machine, the process "test".
std::string StateTopic() {
    return "ombrelix/" + MqttTopicLevel(MqttHostName()) + "/" + Process + "/state";
}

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
    // A link whose back-off runs on clock (the machine's unless a test steps its own).
    std::shared_ptr<CMqttLink> Link(const CMqttBroker& setting, const IClock* pClock = nullptr) {
        CMqttPresence presence;
        presence.strStateTopic = StateTopic();
        presence.strClientStem = "ombrelix-test";
        return std::make_shared<CMqttLink>(setting, presence, pClock ? *pClock : m_platform);
    }
    std::unique_ptr<CMqttPublisher> Publisher(std::shared_ptr<CMqttLink> pLink,
                                              const std::string& camera = Camera) {
        return std::make_unique<CMqttPublisher>(std::move(pLink), camera, m_platform, m_platform,
                                                Process);
    }

    void Fire(CMqttPublisher& publisher, int32_t sequence, ECause cause) {
        CEvent event = m_frame.Event(cause, sequence, m_platform.Now());
        publisher.OnEvent(event);
    }

    CNotifyPlatform m_platform;
    CTestFrame m_frame;
};

// The event's JSON names the files of that event that exist (the JPEG of the event
// before, which the store hands on with them, is said on its own topic when placed).
TEST_F(MqttPublisherTest, EventGoesOutAsJsonThenItsSnapshotWithMotionStateAndDiscovery) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());
    CTempDir store;
    CCameraSettings settings;
    FillNewCameraDefaults(settings, store.Path());
    SetText(settings.m_szStoreDir, store.Path());
    settings.m_nVideoSource = 0;
    const std::string dib = store.File("img000012-00.dib");
    const std::string jpeg11 = store.File("img000011-00.jpg");
    WriteWholeFile(dib, "dib");
    WriteWholeFile(jpeg11, "jpeg");
    auto pLink = Link(broker.Setting());
    auto pPublisher = Publisher(pLink);
    CMqttPublisher& publisher = *pPublisher;
    publisher.OnSettings(std::make_shared<const CCameraSettings>(settings));
    publisher.OnTick(Tick(1000, true));
    publisher.OnFilePlaced({11, jpeg11});
    CEvent event = m_frame.Event(ECause::Motion, 12, m_platform.Now());
    event.aFiles = {dib, store.File("img000012-00.bmp"), jpeg11};
    publisher.OnEvent(event);
    ASSERT_TRUE(Eventually([&] {
        return !subscriber.On(SnapshotTopic).empty() && !subscriber.On(MotionTopic).empty();
    }));

    const std::vector<std::string> events = subscriber.On(EventTopic);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "{\"camera\":\"front door\",\"sequence\":12,\"cause\":\"motion\","
                         "\"time\":\"2001-03-02T15:05:09+01:00\",\"changed_percent\":12.50,"
                         "\"position\":[12,7],\"color\":[10,20,30],"
                         "\"files\":[\"" +
                             dib + "\"],\"box\":null}");
    EXPECT_EQ(subscriber.On(MotionTopic), (std::vector<std::string>{"ON"}));
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), JpegTopic),
              "{\"sequence\":11,\"file\":\"" + jpeg11 + "\"}");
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
    const std::string snapshot = subscriber.On(SnapshotTopic)[0];
    CTempDir dir;
    WriteWholeFile(dir.File("s.jpg"), snapshot);
    const CDecodedJpeg picture = DecodeJpegFile(dir.File("s.jpg"));
    EXPECT_EQ(picture.width, CTestFrame::Width);
    EXPECT_EQ(picture.height, CTestFrame::Height);
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), SnapshotTopic), snapshot);
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), StateTopic()), "online");

    // The entities follow this process's availability; their ids stay the host's.
    const std::string node = "ombrelix_" + MqttObjectId(MqttHostName());
    const std::vector<std::string> sensor =
        subscriber.On("homeassistant/binary_sensor/" + node + "/front_door_motion/config");
    ASSERT_EQ(sensor.size(), 1u);
    EXPECT_NE(sensor[0].find("\"state_topic\":\"ombrelix/front door/motion\""), std::string::npos);
    EXPECT_NE(sensor[0].find("\"device_class\":\"motion\""), std::string::npos);
    EXPECT_NE(sensor[0].find("\"availability_topic\":\"" + StateTopic() + "\""), std::string::npos)
        << sensor[0];
    EXPECT_NE(sensor[0].find("\"unique_id\":\"" + node + "_front_door_motion\""), std::string::npos)
        << sensor[0];
    const std::vector<std::string> entity =
        subscriber.On("homeassistant/camera/" + node + "/front_door/config");
    ASSERT_EQ(entity.size(), 1u);
    EXPECT_NE(entity[0].find("\"topic\":\"ombrelix/front door/snapshot\""), std::string::npos);

    // A clean end says "offline" itself; nothing failed on the way.
    pLink->Close();
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), StateTopic()), "offline");
    EXPECT_TRUE(m_platform.Lines().empty()) << m_platform.All();
}

// Motion goes OFF once MotionOffMs pass without a motion tick; capture events mark the
// order in which the states were sent.
TEST_F(MqttPublisherTest, MotionTurnsOffFiveSecondsAfterTheLastMotionTick) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());
    auto pPublisher = Publisher(Link(broker.Setting()));
    CMqttPublisher& publisher = *pPublisher;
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
    CSteppedClock clock; // the link's back-off
    auto pLink = Link(broker.Setting(), &clock);
    auto pPublisher = Publisher(pLink);
    CMqttPublisher& publisher = *pPublisher;
    ASSERT_TRUE(Eventually([&] { return pLink->Connected(); }));
    Fire(publisher, 1, ECause::Capture);
    ASSERT_TRUE(Eventually([&] { return subscriber.On(EventTopic).size() == 1; }));

    broker.Stop();
    ASSERT_TRUE(Eventually([&] { return m_platform.Count(CMqttLink::PublishFailed) == 1; }));
    for (int32_t sequence = 2; sequence <= 4; ++sequence) {
        Fire(publisher, sequence, ECause::Capture);
    }
    // A second attempt after the first back-off, which must not report again.
    ASSERT_TRUE(clock.AwaitWaiters());
    clock.Step(CBackoff::FirstDelayMs);
    ASSERT_TRUE(clock.AwaitWaiters());
    broker.Start();
    ASSERT_TRUE(broker.Running());
    clock.Step(2 * CBackoff::FirstDelayMs);
    ASSERT_TRUE(Eventually([&] { return subscriber.On(EventTopic).size() == 4; }))
        << m_platform.All();
    EXPECT_EQ(Sequences(subscriber.On(EventTopic)), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_TRUE(Eventually([&] { return m_platform.Count("works again") == 1; }));
    EXPECT_EQ(m_platform.Count(std::string(CMqttLink::PublishFailed) + ": 127.0.0.1:"), 1u)
        << m_platform.All();
}

// Processes on one machine each have their own availability: stopping or killing one
// never makes the other's cameras unavailable, a third that would take a live one's name
// is refused, and the host's availability of older releases is cleared.
TEST_F(MqttPublisherTest, EachProcessHasItsOwnAvailability) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    const std::string host = MqttTopicLevel(MqttHostName());
    const std::string hostState = "ombrelix/" + host + "/state";
    const auto state = [&](const std::string& process) {
        return CMqttSubscriber::Retained(broker.Port(),
                                         "ombrelix/" + host + "/" + process + "/state");
    };
    CTempDir dir;
    ASSERT_EQ(
        CTestProcess::Run({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                           std::to_string(broker.Port()), "-t", hostState, "-r", "-m", "offline"},
                          dir.File("pub.log")),
        0);
    struct CHelper {
        CTestProcess process;
        std::string strOut;
    };
    const auto start = [&](CHelper& helper, const std::string& name) {
        helper.strOut = dir.File(name + ".out");
        return helper.process.Start({OMBRELIX_BINARY_DIR "/bin/ombrelix-mqtt-helper",
                                     std::to_string(broker.Port()), dir.File("state"), name},
                                    helper.strOut, dir.File("err"));
    };
    const auto said = [](const CHelper& helper) { return ReadWholeFile(helper.strOut); };
    CHelper window, cameras, second;
    ASSERT_TRUE(start(window, "window"));
    ASSERT_TRUE(start(cameras, "cameras"));
    ASSERT_TRUE(Eventually([&] {
        return said(window) == "connected\n" && said(cameras) == "connected\n";
    })) << ReadWholeFile(dir.File("err"));
    EXPECT_EQ(state("window"), "online");
    EXPECT_EQ(state("cameras"), "online");
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), hostState), "") << "cleared once";
    const std::string node = "ombrelix_" + MqttObjectId(MqttHostName());
    const std::string discovery = CMqttSubscriber::Retained(
        broker.Port(), "homeassistant/binary_sensor/" + node + "/cameras_camera_motion/config");
    EXPECT_NE(discovery.find("\"availability_topic\":\"ombrelix/" + host + "/cameras/state\""),
              std::string::npos)
        << discovery;

    second.strOut = dir.File("second.out");
    ASSERT_TRUE(second.process.Start({OMBRELIX_BINARY_DIR "/bin/ombrelix-mqtt-helper",
                                      std::to_string(broker.Port()), dir.File("state"), "cameras"},
                                     second.strOut, dir.File("err")));
    ASSERT_TRUE(Eventually([&] { return !said(second).empty(); }));
    EXPECT_EQ(said(second).rfind("refused: ", 0), 0u) << said(second);
    EXPECT_NE(said(second).find("\"cameras\""), std::string::npos) << said(second);

    window.process.Kill();
    EXPECT_TRUE(Eventually([&] { return state("window") == "offline"; })) << "its will";
    EXPECT_EQ(state("cameras"), "online");
    cameras.process.Stop();
    EXPECT_EQ(state("cameras"), "offline");
}

TEST_F(MqttPublisherTest, RefusedLoginIsReportedOnceWithoutThePassword) {
    CMosquittoBroker broker(true);
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttBroker setting = broker.Setting();
    setting.strUser = CMosquittoBroker::User;
    setting.strPassword = "wrong-Mq-Secret";
    auto pLink = Link(setting);
    auto pPublisher = Publisher(pLink);
    CMqttPublisher& publisher = *pPublisher;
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
    auto pOther = Publisher(pRight, "other camera");
    EXPECT_TRUE(Eventually([&] { return pRight->Connected(); }));
}

TEST_F(MqttPublisherTest, FullQueueDropsTheOldestOnceReportedAndSendsTheRest) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());
    broker.Stop();
    auto pLink = Link(broker.Setting());
    auto pPublisher = Publisher(pLink);
    CMqttPublisher& publisher = *pPublisher;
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
    EXPECT_EQ(answer, "connection refused");
}

// A broker that takes the connection and then stops answering is given up once it has
// left a message unacknowledged for ten seconds, said in those words, and the link comes
// back when it answers again.
TEST_F(MqttPublisherTest, StalledBrokerIsSaidAsNoAnswer) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    auto pLink = Link(broker.Setting());
    auto pPublisher = Publisher(pLink);
    ASSERT_TRUE(Eventually([&] { return pLink->Connected(); }));
    broker.Freeze();
    Fire(*pPublisher, 1, ECause::Capture);
    const std::string reason = std::string(CMqttLink::PublishFailed) + ": " +
                               broker.Setting().Address() + ": no answer for 10 s";
    EXPECT_TRUE(Eventually([&] { return m_platform.Count(reason) == 1; }, 20)) << m_platform.All();
    broker.Thaw();
    EXPECT_TRUE(Eventually([&] { return m_platform.Count("MQTT publishing works again") == 1; }))
        << m_platform.All();
}

} // namespace

namespace {

// New broker settings (a saved Preferences) give new cameras a second link while the old
// cameras keep theirs: the two neither take each other's session nor say "offline" for
// the process while one of them is still there.
TEST_F(MqttPublisherTest, TwoLinksOfOneProcessLiveSideBySide) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttBroker other = broker.Setting();
    other.strUser = "changed"; // another setting, the same broker and host
    auto pOld = Link(broker.Setting());
    auto pNew = Link(other);
    auto pOldCamera = Publisher(pOld, "old");
    auto pNewCamera = Publisher(pNew, "new");
    CMqttPublisher& newCamera = *pNewCamera;
    ASSERT_TRUE(Eventually([&] { return pOld->Connected() && pNew->Connected(); }));
    pOldCamera.reset();
    pOld.reset();
    Fire(newCamera, 1, ECause::Capture);
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), StateTopic()), "online");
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
    auto pPublisher = Publisher(pLink);
    CMqttPublisher& publisher = *pPublisher;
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

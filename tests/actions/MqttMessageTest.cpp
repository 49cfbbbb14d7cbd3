#include "actions/MqttMessages.h"
#include "net/MqttBroker.h"
#include "platform/AppConfig.h"
#include "tests/actions/NotifyTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(MqttMessageTest, NamesCannotAddTopicLevelsOrWildcards) {
    const std::pair<const char*, const char*> cases[] = {
        {"front door", "front door"},
        {"a/b", "a_b"},
        {"+", "_"},
        {"#all", "_all"},
        {"line\nbreak", "line_break"},
        {"", "_"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [name, level] : cases) {
        EXPECT_EQ(MqttTopicLevel(name), level) << name;
    }
    EXPECT_EQ(MqttObjectId("front door/2 caf\xc3\xa9"), "front_door_2_caf__");
    const CMqttTopics topics("ombrelix", "my/host", "#1", "a+b");
    EXPECT_EQ(topics.strEvent, "ombrelix/a_b/event");
    EXPECT_EQ(topics.strJpeg, "ombrelix/a_b/jpeg");
    EXPECT_EQ(topics.strState, "ombrelix/my_host/_1/state");
    EXPECT_EQ(MqttHostStateTopic("ombrelix", "my/host"), "ombrelix/my_host/state");
}

TEST(MqttMessageTest, JsonStringsEscapeWhatJsonRequires) {
    EXPECT_EQ(JsonString("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
    EXPECT_EQ(JsonString("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

TEST(MqttMessageTest, TimeCarriesItsOffset) {
    std::tm local{};
    local.tm_year = 2001 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
    local.tm_gmtoff = -(9 * 3600 + 30 * 60);
    EXPECT_EQ(IsoTime(local), "2001-12-31T23:59:58-09:30");
}

TEST(MqttMessageTest, CaptureEventsWithoutFilesKeepTheSchema) {
    CEventCopy event;
    event.eCause = ECause::Capture;
    event.nSequence = 7;
    std::tm local{};
    local.tm_year = 100;
    local.tm_mday = 1;
    EXPECT_EQ(MqttEventJson("c\"1", event, local, {}),
              "{\"camera\":\"c\\\"1\",\"sequence\":7,\"cause\":\"capture\","
              "\"time\":\"2000-01-01T00:00:00+00:00\",\"changed_percent\":0.00,"
              "\"position\":[0,0],\"color\":[0,0,0],\"files\":[],\"box\":null}");
    EXPECT_EQ(MqttJpegJson(6, "/store/a\"b.jpg"),
              "{\"sequence\":6,\"file\":\"/store/a\\\"b.jpg\"}");
}

TEST(MqttMessageTest, MotionEventsCarryTheirBoxPeriodAndObject) {
    CEventCopy event;
    event.nSequence = 9;
    event.box = {10, 20, 30, 40};
    std::tm local{};
    local.tm_year = 100;
    local.tm_mday = 1;
    const std::string head = "{\"camera\":\"c\",\"sequence\":9,\"cause\":\"motion\","
                             "\"time\":\"2000-01-01T00:00:00+00:00\",\"changed_percent\":0.00,"
                             "\"position\":[0,0],\"color\":[0,0,0],\"files\":[],"
                             "\"box\":[10,20,30,40]";
    EXPECT_EQ(MqttEventJson("c", event, local, {}), head + "}");
    event.nPeriod = 8;
    event.object = {"person", 0.8125f, {12, 18, 26, 44}};
    EXPECT_EQ(MqttEventJson("c", event, local, {}),
              head + ",\"period\":8,\"object\":{\"label\":\"person\",\"score\":0.812,"
                     "\"box\":[12,18,26,44]}}");
}

TEST(MqttMessageTest, PeriodsStartWithoutAnEndAndEndWithIt) {
    CMotionPeriod period;
    period.nNumber = 8;
    period.nEvents = 1;
    period.dStrongest = 6.25;
    std::tm start{};
    start.tm_year = 100;
    start.tm_mday = 1;
    start.tm_gmtoff = 3600;
    std::tm end = start;
    end.tm_min = 4;
    end.tm_sec = 30;
    EXPECT_EQ(MqttPeriodJson(period, start, nullptr),
              "{\"number\":8,\"start\":\"2000-01-01T00:00:00+01:00\",\"end\":null,"
              "\"events\":1,\"changed_percent\":6.25,\"labels\":[],\"clips\":[]}");
    period.nEvents = 805;
    period.aLabels = {"person", "dog"};
    period.aClips = {"/store/img000008-00.mp4", "/store/img000090-00.mp4"};
    EXPECT_EQ(MqttPeriodJson(period, start, &end),
              "{\"number\":8,\"start\":\"2000-01-01T00:00:00+01:00\","
              "\"end\":\"2000-01-01T00:04:30+01:00\",\"events\":805,\"changed_percent\":6.25,"
              "\"labels\":[\"person\",\"dog\"],"
              "\"clips\":[\"/store/img000008-00.mp4\",\"/store/img000090-00.mp4\"]}");
}

TEST(MqttBrokerTest, ReadsTheMqttSectionWithItsDefaults) {
    struct CCase {
        const char* text;
        const char* host;
        int port;
        bool tls;
        const char* topic;
    };
    const CCase cases[] = {
        {"", "", 1883, false, "ombrelix"},
        {"[mqtt]\nhost=broker.lan\n", "broker.lan", 1883, false, "ombrelix"},
        {"[mqtt]\nhost=b\ntls=1\n", "b", 8883, true, "ombrelix"},
        {"[mqtt]\nhost=b\ntls=1\nport=1884\ntopic=/home/cams/\n", "b", 1884, true, "home/cams"},
        {"[mqtt]\nhost=b\nport=99999\ntopic=\n", "b", 1883, false, "ombrelix"},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.text);
        const CAppConfig config = ConfigOf(test.text);
        const CMqttBroker broker = CMqttBroker::FromConfig(config);
        EXPECT_EQ(broker.strHost, test.host);
        EXPECT_EQ(broker.Enabled(), *test.host != 0);
        EXPECT_EQ(broker.nPort, test.port);
        EXPECT_EQ(broker.bTls, test.tls);
        EXPECT_EQ(broker.strTopic, test.topic);
        CAppConfig written;
        broker.ToConfig(written);
        EXPECT_EQ(CMqttBroker::FromConfig(written), broker);
    }
}

} // namespace

#include "actions/ActionChain.h"
#include "camera/CameraFile.h"
#include "engine/CameraEngine.h"
#include "platform/SystemPlatform.h"
#include "tests/DiagnosticLog.h"
#include "tests/MosquittoBroker.h"
#include "tests/SmtpServer.h"
#include "tests/actions/NotifyTestSupport.h"
#include "tests/support/SteppedClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t TickMs = ViewTickMs;
constexpr int32_t Width = 64;
constexpr int32_t Height = 48;

// A still textured scene with a white square at column x, or none.
class CSceneSource : public IFrameSource {
public:
    int SourceCount() const override { return 1; }
    FramePtr LatestFrame(int) const override { return m_pFrame; }

    void Show(int x) {
        BITMAPINFOHEADER info = MakeFrameHeader(Width, Height, 24);
        std::vector<uint8_t> bits(info.biSizeImage);
        for (int p = 0; p < Width * Height; ++p) {
            const int column = p % Width;
            const int row = p / Width;
            const bool square = x >= 0 && column >= x && column < x + 8 && row >= 16 && row < 24;
            const uint8_t value = square ? 255 : uint8_t(60 + (column * 5 + row * 11) % 90);
            std::memset(&bits[size_t(p) * 3], value, 3);
        }
        m_pFrame = MakeFrame(info, bits.data(), info.biSizeImage);
    }

private:
    FramePtr m_pFrame;
};

std::string Field(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) {
        return "";
    }
    const size_t from = at + key.size() + 3;
    const size_t to = json.find_first_of(json[from] == '[' ? "]" : ",}", from);
    return json.substr(from, to - from + (json[from] == '[' ? 1 : 0));
}

} // namespace

// A camera with periods, on a real broker and a real mail server with mail_per_period: two
// stretches of motion 40 s apart are two periods, each published on its period topic when it
// starts (no end yet) and when it ends, and mailed twice: its first picture at once, then its
// length, count and pictures spread over it; no mail of the interval's batches.
TEST(PeriodNoticeTest, PeriodsReachTheBrokerAndTheMailbox) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());

    CTempDir dir;
    CSteppedClock clock;
    CSystemPlatform platform;
    CDiagnosticLog log;
    CSceneSource source;
    CCameraSettings settings;
    FillNewCameraDefaults(settings, dir.Path() + "/");
    settings.m_nVideoSource = 0;
    settings.m_nDetectionLevel = 1;
    settings.m_dDetectionTime = 0.0;
    SetText(settings.m_szMailTo, "owner@example.org");
    settings.SetExtension("periods", "1");
    auto pSettings = std::make_shared<const CCameraSettings>(settings);
    CCameraSettings priming = settings;
    priming.m_bMotionDetection = 0;
    CCameraEngine engine(clock, platform, log, &source,
                         std::make_shared<const CCameraSettings>(priming), BuildEventActions);
    engine.SetCameraName("cam");
    engine.ApplyAppConfig(std::make_shared<const CAppConfig>(
        ConfigOf("[mail]\nsmtp=" + smtp.Url() + "\nmail_interval=0\nmail_per_period=1\n[mqtt]\n" +
                 "host=127.0.0.1\nport=" + std::to_string(broker.Port()) + "\n")));
    const auto tick = [&](int x) {
        source.Show(x);
        ASSERT_TRUE(engine.Tick());
        clock.Step(TickMs);
    };
    tick(-1); // the still scene becomes the reference
    engine.SetSettings(pSettings);
    const auto stretch = [&](int ticks) {
        for (int k = 0; k < ticks; ++k) {
            tick(2 + 6 * k);
        }
    };
    const auto quiet = [&](int64_t ms) {
        for (int64_t t = 0; t < ms; t += TickMs) {
            tick(-1);
        }
    };
    stretch(6); // events 1 to 7 (the last as the square leaves)
    ASSERT_TRUE(Eventually([&] { return subscriber.On("ombrelix/cam/period").size() == 1; }));
    quiet(40000);
    stretch(3); // events 8 to 11
    quiet(31000);
    // Every mail is out before the camera closes (a close cuts a mail in flight short and
    // sends it again).
    ASSERT_TRUE(smtp.WaitForMessages(4));
    engine.Close();

    ASSERT_TRUE(Eventually([&] { return subscriber.On("ombrelix/cam/period").size() == 4; }));
    const std::vector<std::string> periods = subscriber.On("ombrelix/cam/period");
    const std::vector<std::string> expected[] = {
        {"1", "null", "1"}, {"1", "end", "7"}, {"8", "null", "1"}, {"8", "end", "4"}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(periods[i]);
        EXPECT_EQ(Field(periods[i], "number"), expected[i][0]);
        EXPECT_EQ(Field(periods[i], "end") == "null" ? "null" : "end", expected[i][1]);
        EXPECT_EQ(Field(periods[i], "events"), expected[i][2]);
        EXPECT_EQ(Field(periods[i], "labels"), "[]");
        EXPECT_EQ(Field(periods[i], "start")[0], '"');
    }
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), "ombrelix/cam/period"), periods.back());
    EXPECT_EQ(subscriber.On("ombrelix/cam/event").size(), 11u) << "events go out as before";

    const std::vector<CReceivedMail> mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 4u);
    const auto attachments = [](const CReceivedMail& mail) {
        size_t count = 0;
        for (size_t at = mail.strData.find("filename="); at != std::string::npos;
             at = mail.strData.find("filename=", at + 1)) {
            ++count;
        }
        return count;
    };
    EXPECT_NE(mails[0].strData.find("(motion period 1 started)"), std::string::npos);
    EXPECT_EQ(attachments(mails[0]), 1u);
    EXPECT_NE(mails[0].strData.find("filename=\"img000001-00.jpg\""), std::string::npos);
    EXPECT_NE(mails[1].strData.find("(motion period 1 ended)"), std::string::npos);
    EXPECT_NE(mails[1].strData.find("(0:02): 7 events, 1 to 7"), std::string::npos)
        << mails[1].strData;
    EXPECT_EQ(attachments(mails[1]), 5u);
    EXPECT_NE(mails[1].strData.find("filename=\"img000001-00.jpg\""), std::string::npos);
    EXPECT_NE(mails[1].strData.find("filename=\"img000007-00.jpg\""), std::string::npos);
    EXPECT_NE(mails[2].strData.find("(motion period 8 started)"), std::string::npos);
    EXPECT_NE(mails[3].strData.find("4 events, 8 to 11"), std::string::npos);
    EXPECT_EQ(attachments(mails[3]), 4u);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
}

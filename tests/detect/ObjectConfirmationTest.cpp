#include "detect/ObjectChecker.h"
#include "platform/AppConfig.h"
#include "tests/SmtpServer.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int64_t TickMs = ViewTickMs;

// A pedestrian on a footpath (a crop of real footage), and the same picture with the
// pedestrian painted over by the path beside him.
struct CFootpath {
    cv::Mat walker;
    cv::Mat empty;

    CFootpath() {
        walker = cv::imread(std::string(OMBRELIX_SOURCE_DIR) +
                            "/tests/detect/fixtures/vtest-200-walker.png");
        EXPECT_FALSE(walker.empty());
        empty = walker.clone();
        const cv::Rect person(60, 44, 40, 88);
        walker(person + cv::Point(42, 0)).copyTo(empty(person));
    }
};

// A bottom-up 24-bit camera frame of picture, with a bright square at column x when given
// (a thing that is no person).
CTestFrame FrameOf(const cv::Mat& picture, int squareX = -1) {
    CTestFrame frame(picture.cols, picture.rows, 24);
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            const cv::Vec3b& p = picture.at<cv::Vec3b>(y, x);
            const bool square =
                squareX >= 0 && x >= squareX && x < squareX + 10 && y >= 150 && y < 160;
            frame.SetPixel24((picture.rows - 1 - y) * picture.cols + x, square ? 255 : p[0],
                             square ? 255 : p[1], square ? 255 : p[2]);
        }
    }
    return frame;
}

// What reached the end of the chain: each motion event's time, label and whether its frame
// showed the pedestrian; and the periods.
class CConfirmedEvents : public IEventAction {
public:
    explicit CConfirmedEvents(const CTestFrame& walker) : m_walker(walker) {}
    void OnEvent(CEvent& event) override {
        if (event.eCause != ECause::Motion) {
            return;
        }
        aTimes.push_back(event.nTime);
        aLabels.push_back(event.object.strLabel);
        aWalker.push_back(std::equal(m_walker.bits.begin(), m_walker.bits.end(), event.pBits));
    }
    void OnPeriodEnd(const CMotionPeriod& period) override { aEnded.push_back(period); }

    std::vector<int64_t> aTimes;
    std::vector<std::string> aLabels;
    std::vector<bool> aWalker;
    std::vector<CMotionPeriod> aEnded;

private:
    const CTestFrame& m_walker;
};

class ObjectConfirmationTest : public ::testing::Test, public CEngineTest {
protected:
    ObjectConfirmationTest()
        : m_walker(FrameOf(m_footpath.walker)), m_empty(FrameOf(m_footpath.empty)) {
        m_settings.m_nMarginLevel = 10;
        m_settings.m_nDetectionLevel = 0;
        m_settings.SetExtension("objects", "person");
        m_settings.SetExtension("periods", "1");
        auto pEvents = std::make_unique<CConfirmedEvents>(m_walker);
        m_pEvents = pEvents.get();
        m_engine.AddAction(std::move(pEvents));
        // The first tick takes the empty path as the reference.
        m_settings.m_bMotionDetection = 0;
        Step(m_empty);
        m_settings.m_bMotionDetection = 1;
    }
    // One tick; the check it asked answers before the next one, as a check of tens of
    // milliseconds does on a camera's 400 ms tick.
    void Step(CTestFrame& frame) {
        ASSERT_TRUE(Tick(frame));
        m_engine.WaitObjectCheck();
        m_clock.Step(TickMs);
    }
    void Quiet(int64_t ms) {
        for (int64_t t = 0; t < ms; t += TickMs) {
            Step(m_empty);
        }
    }

    CFootpath m_footpath;
    CTestFrame m_walker;
    CTestFrame m_empty;
    CConfirmedEvents* m_pEvents = nullptr;
};

} // namespace

// Motion that is no person is held; the tick whose check finds the pedestrian confirms the
// period: the held ticks fire with their own times and frames, the rest as usual.
TEST_F(ObjectConfirmationTest, HeldTicksFireOnceACheckConfirms) {
    const int64_t start = m_clock.Now();
    CTestFrame square1 = FrameOf(m_footpath.empty, 10);
    CTestFrame square2 = FrameOf(m_footpath.empty, 30);
    Step(square1); // checked: no person
    Step(square2); // the rate allows no check yet
    EXPECT_EQ(m_engine.HeldTicks(), 2u);
    Step(m_walker); // checked: the pedestrian
    EXPECT_EQ(m_engine.HeldTicks(), 3u);
    EXPECT_TRUE(m_pEvents->aTimes.empty());
    Step(m_empty); // the answer confirms: the three fire, then this one
    EXPECT_EQ(m_engine.HeldTicks(), 0u);
    Step(m_walker);
    // Calendar seconds of the ticks: 0.4 s apart from the first motion tick on.
    const auto at = [&](int k) { return start + (k + 1) * TickMs / 1000; };
    EXPECT_EQ(m_pEvents->aTimes, (std::vector<int64_t>{at(0), at(1), at(2), at(3), at(4)}));
    EXPECT_EQ(m_pEvents->aWalker, (std::vector<bool>{false, false, true, false, true}));
    EXPECT_EQ(m_pEvents->aLabels, std::vector<std::string>(5, "person"));
    Quiet(31000);
    ASSERT_EQ(m_pEvents->aEnded.size(), 1u);
    EXPECT_EQ(m_pEvents->aEnded[0].nEvents, 6); // and the tick the pedestrian left
    EXPECT_EQ(m_pEvents->aEnded[0].aLabels, std::vector<std::string>{"person"});
}

// A period whose checks never find a person fires nothing: its ticks wait object_wait at
// most, and it ends unheard of.
TEST_F(ObjectConfirmationTest, APeriodNeverConfirmedFiresNothing) {
    for (int k = 0; k < 20; ++k) {
        CTestFrame square = FrameOf(m_footpath.empty, 5 + 7 * k);
        Step(square);
        // object_wait is 3 s: at most the ticks of the last 3 s wait.
        EXPECT_LE(m_engine.HeldTicks(), size_t(3000 / TickMs + 1));
    }
    Quiet(4000);
    EXPECT_EQ(m_engine.HeldTicks(), 0u);
    Quiet(30000);
    EXPECT_TRUE(m_pEvents->aTimes.empty());
    EXPECT_TRUE(m_pEvents->aEnded.empty());
    EXPECT_EQ(m_log.Lines(), std::vector<std::string>{});
}

// What a user who ticks "ignore lighting changes" and "only people" gets, through the whole
// chain of actions and a real mail server with mail_per_period: a lamp switched on (the
// footpath 40 % brighter at once) and off again fires nothing and is counted as lighting; a
// pedestrian walking in is one period, confirmed, whose events are stored, and mailed as one
// period (a mail when it starts, one when it ends).
TEST(ObjectConfirmationWhole, ALampFiresNothingAndAPersonIsOnePeriodMailed) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    CEngineTest camera;
    CCameraSettings& s = camera.m_settings;
    s.m_nMarginLevel = 10;
    s.m_nDetectionLevel = 1;
    s.m_bStoreLog = 1;
    SetText(s.m_szMailTo, "owner@example.org");
    s.SetExtension("lighting", "1");
    s.SetExtension("objects", "person");
    s.SetExtension("periods", "1");
    auto pConfig = std::make_shared<CAppConfig>();
    pConfig->Set("mail", "smtp", smtp.Url());
    pConfig->Set("mail", "mail_interval", "0");
    pConfig->Set("mail", "mail_per_period", "1");
    camera.m_engine.ApplyAppConfig(pConfig);
    const CFootpath footpath;
    CTestFrame empty = FrameOf(footpath.empty);
    CTestFrame walker = FrameOf(footpath.walker);
    cv::Mat brighter;
    footpath.empty.convertTo(brighter, -1, 1.4, 0);
    CTestFrame lamp = FrameOf(brighter);
    const auto step = [&](CTestFrame& frame) {
        ASSERT_TRUE(camera.Tick(frame));
        camera.m_engine.WaitObjectCheck();
        camera.m_clock.Step(TickMs);
    };
    s.m_bMotionDetection = 0;
    step(empty);
    s.m_bMotionDetection = 1;
    for (CTestFrame* pFrame : {&empty, &lamp, &lamp, &lamp, &empty, &empty}) {
        step(*pFrame);
    }
    EXPECT_EQ(camera.StoreCount(), 0u) << "the lamp fired";
    EXPECT_EQ(camera.m_engine.LightingTicks(), 2) << "on and off";

    for (int k = 0; k < 6; ++k) {
        step(k % 2 == 0 ? walker : empty);
    }
    for (int64_t t = 0; t < 31000; t += TickMs) {
        step(empty);
    }
    // Each tick with the pedestrian and each he left (the reference follows the picture
    // over a few ticks).
    const size_t events = camera.StoreCount();
    EXPECT_GE(events, 6u);
    ASSERT_TRUE(smtp.WaitForMessages(2));
    camera.m_engine.Close();
    const std::vector<CReceivedMail> mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_NE(mails[0].strData.find("(motion period 1 started)"), std::string::npos);
    EXPECT_NE(mails[1].strData.find("(motion period 1 ended)"), std::string::npos);
    const std::string count = std::to_string(events);
    EXPECT_NE(mails[1].strData.find(count + " events, 1 to " + count), std::string::npos)
        << mails[1].strData.substr(0, 2000);
    EXPECT_EQ(camera.m_log.Lines(), std::vector<std::string>{});
}

// A model that cannot be read is said once; the camera goes on without the check, and what
// it held fires.
TEST(ObjectConfirmationFailure, AMissingOrBrokenModelIsSaidOnceAndTheCameraGoesOn) {
    CTempDir dir;
    const std::string broken = dir.File("broken.onnx");
    std::ofstream(broken) << "not a model";
    struct CCase {
        const char* what;
        std::string model;
    } const cases[] = {{"missing", dir.File("missing.onnx")}, {"broken", broken}};
    const CFootpath footpath;
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CEngineTest camera;
        camera.m_settings.m_nMarginLevel = 10;
        camera.m_settings.SetExtension("objects", "car");
        camera.m_settings.SetExtension("object_model", c.model);
        CTestFrame empty = FrameOf(footpath.empty);
        CTestFrame walker = FrameOf(footpath.walker);
        camera.m_settings.m_bMotionDetection = 0;
        ASSERT_TRUE(camera.Tick(empty));
        camera.m_settings.m_bMotionDetection = 1;
        for (int k = 0; k < 10; ++k) {
            camera.m_clock.Step(TickMs);
            ASSERT_TRUE(camera.Tick(k % 2 == 0 ? walker : empty));
            camera.m_engine.WaitObjectCheck();
        }
        // The first tick was held while the model loaded, then fired with the others.
        EXPECT_EQ(camera.StoreCount(), 10u);
        EXPECT_EQ(camera.m_log.Count(ObjectCheckFailure), 1u) << camera.m_log.Joined();
        EXPECT_EQ(camera.m_log.Count(c.model), 1u) << camera.m_log.Joined();
    }
}

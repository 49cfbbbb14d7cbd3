#include "actions/Mailer.h"

#include "engine/CameraEngine.h"
#include "net/MailServer.h"
#include "platform/AppConfig.h"
#include "tests/SmtpServer.h"
#include "tests/actions/JpegTestSupport.h"
#include "tests/actions/NotifyTestSupport.h"
#include "tests/support/SteppedClock.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* Camera = "front door";
constexpr int64_t ShortIntervalMs = 1000;

// One MIME part of a received mail.
struct CPart {
    std::string strHeaders;
    std::string strBody;
};

std::vector<CPart> Parts(const std::string& mail) {
    const std::string marker = "boundary=\"";
    const size_t at = mail.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + marker.size();
    const std::string boundary = "--" + mail.substr(start, mail.find('"', start) - start);
    std::vector<CPart> parts;
    size_t begin = mail.find(boundary + "\r\n", start);
    while (begin != std::string::npos) {
        begin += boundary.size() + 2;
        const size_t end = mail.find(boundary, begin);
        if (end == std::string::npos) {
            break;
        }
        const std::string part = mail.substr(begin, end - begin);
        const size_t blank = part.find("\r\n\r\n");
        parts.push_back({part.substr(0, blank), part.substr(blank + 4)});
        begin =
            mail.compare(end, boundary.size() + 2, boundary + "--") == 0 ? std::string::npos : end;
    }
    return parts;
}

std::vector<CPart> Attachments(const std::string& mail) {
    std::vector<CPart> attachments;
    for (const CPart& part : Parts(mail)) {
        if (part.strHeaders.find("Content-Disposition: attachment") != std::string::npos) {
            attachments.push_back(part);
        }
    }
    return attachments;
}

// The header lines of a mail (before the first blank line), folded lines joined.
std::string Headers(const std::string& mail) {
    return mail.substr(0, mail.find("\r\n\r\n") + 2);
}

class MailerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pSettings = std::make_shared<CCameraSettings>();
        FillNewCameraDefaults(*m_pSettings, "/tmp/");
        m_pSettings->m_nVideoSource = 0;
        SetText(m_pSettings->m_szMailFrom, "camera@example.org");
        SetText(m_pSettings->m_szMailTo, "alice@example.org; bob@example.net");
        SetText(m_pSettings->m_szMailCc, "carol@example.com");
    }

    CMailServer Server(const CSmtpServer& smtp, int64_t intervalMs = ShortIntervalMs) const {
        CMailServer server;
        server.strUrl = smtp.Url();
        server.nIntervalMs = intervalMs;
        return server;
    }

    std::unique_ptr<CMailer> MakeMailer(const CMailServer& server) {
        auto pMailer = std::make_unique<CMailer>(server, Camera, m_platform, m_platform);
        pMailer->OnSettings(m_pSettings);
        return pMailer;
    }

    void Fire(CMailer& mailer, int32_t sequence, ECause cause = ECause::Motion) {
        CEvent event = m_frame.Event(cause, sequence, m_platform.Now());
        event.strLogLine = "log line of event " + std::to_string(sequence);
        mailer.OnEvent(event);
    }

    CNotifyPlatform m_platform;
    CTestFrame m_frame;
    std::shared_ptr<CCameraSettings> m_pSettings;
};

TEST_F(MailerTest, MotionEventReachesEveryRecipientWithItsLogLineAndPicture) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    auto pMailer = MakeMailer(Server(smtp));
    Fire(*pMailer, 12);
    ASSERT_TRUE(smtp.WaitForMessages(1)) << m_platform.All();

    const CReceivedMail mail = smtp.Messages()[0];
    EXPECT_EQ(mail.strFrom, "camera@example.org");
    EXPECT_EQ(std::set<std::string>(mail.aRecipients.begin(), mail.aRecipients.end()),
              (std::set<std::string>{"alice@example.org", "bob@example.net", "carol@example.com"}));
    const std::string headers = Headers(mail.strData);
    EXPECT_NE(headers.find("From: camera@example.org\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("To: alice@example.org,\r\n bob@example.net\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Cc: carol@example.com\r\n"), std::string::npos);
    // Subject: the camera's subject, the camera's name and the local time of the event.
    EXPECT_NE(headers.find("Subject: ombrelix update front door 2001-03-02 15:05:09\r\n"),
              std::string::npos)
        << headers;
    EXPECT_NE(headers.find("Date: Fri, 02 Mar 2001 15:05:09 +0100\r\n"), std::string::npos);

    const std::vector<CPart> parts = Parts(mail.strData);
    ASSERT_EQ(parts.size(), 2u) << mail.strData.substr(0, 2000);
    EXPECT_NE(parts[0].strHeaders.find("text/plain"), std::string::npos);
    EXPECT_NE(parts[0].strBody.find("log line of event 12"), std::string::npos);
    EXPECT_NE(parts[1].strHeaders.find("filename=\"img000012-00.jpg\""), std::string::npos);

    // The picture is the event's frame, upright: blue on top, red below.
    CTempDir dir;
    const std::vector<uint8_t> jpeg = DecodeBase64(parts[1].strBody);
    WriteWholeFile(dir.File("a.jpg"), std::string(jpeg.begin(), jpeg.end()));
    const CDecodedJpeg picture = DecodeJpegFile(dir.File("a.jpg"));
    ASSERT_EQ(picture.width, CTestFrame::Width);
    ASSERT_EQ(picture.height, CTestFrame::Height);
    EXPECT_GT(picture.Pixel(4, 1)[0], 200);
    EXPECT_LT(picture.Pixel(4, 1)[2], 60);
    EXPECT_GT(picture.Pixel(4, CTestFrame::Height - 2)[2], 200);
    EXPECT_LT(picture.Pixel(4, CTestFrame::Height - 2)[0], 60);
    EXPECT_TRUE(m_platform.Lines().empty()) << m_platform.All();
}

// The names of a mail's pictures ("img000002-00"), in order.
std::vector<std::string> PictureNames(const CReceivedMail& mail) {
    std::vector<std::string> found;
    for (const CPart& part : Attachments(mail.strData)) {
        const size_t at = part.strHeaders.find("filename=\"") + 10;
        found.push_back(part.strHeaders.substr(at, 12));
    }
    return found;
}

TEST_F(MailerTest, EventsWithinTheIntervalGoTogetherInTheNextMailAtMostFivePictures) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    // The interval runs on a stepped clock: every event fires within it however loaded the
    // machine, and it ends only when the test steps past it.
    CSteppedClock clock;
    auto pMailer =
        std::make_unique<CMailer>(Server(smtp, ShortIntervalMs), Camera, clock, m_platform);
    pMailer->OnSettings(m_pSettings);
    Fire(*pMailer, 1);
    ASSERT_TRUE(smtp.WaitForMessages(1));
    for (int32_t sequence = 2; sequence <= 8; ++sequence) {
        Fire(*pMailer, sequence);
    }
    ASSERT_TRUE(clock.AwaitWaiters());
    clock.Step(ShortIntervalMs);
    ASSERT_TRUE(smtp.WaitForMessages(2));
    pMailer->Close();
    const std::vector<CReceivedMail> mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(PictureNames(mails[0]), (std::vector<std::string>{"img000001-00"}));
    EXPECT_EQ(PictureNames(mails[1]),
              (std::vector<std::string>{"img000002-00", "img000003-00", "img000004-00",
                                        "img000005-00", "img000006-00"}));
    for (int32_t sequence = 2; sequence <= 8; ++sequence) {
        EXPECT_NE(mails[1].strData.find("log line of event " + std::to_string(sequence) + "\r\n"),
                  std::string::npos)
            << sequence;
    }
}

// Continuous motion, far more events than mails: every event is listed in exactly one
// mail, none has more than five pictures, and the server, which keeps up with the mails,
// is never blamed.
TEST_F(MailerTest, ContinuousMotionListsEveryEventAndBlamesNoServerThatKeepsUp) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    constexpr int64_t IntervalMs = 500;
    auto pMailer = MakeMailer(Server(smtp, IntervalMs));
    constexpr int32_t Events = 120;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t sequence = 1; sequence <= Events; ++sequence) {
        Fire(*pMailer, sequence);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pMailer->Close();
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    const std::vector<CReceivedMail> mails = smtp.Messages();
    ASSERT_GE(mails.size(), 3u);
    EXPECT_LE(mails.size(), size_t(elapsedMs / IntervalMs + 2)) << "one mail per interval";
    std::map<int32_t, int> listed;
    for (const CReceivedMail& mail : mails) {
        EXPECT_LE(PictureNames(mail).size(), CMailer::MaxPicturesPerMail);
        EXPECT_FALSE(PictureNames(mail).empty());
        for (int32_t sequence = 1; sequence <= Events; ++sequence) {
            listed[sequence] += mail.strData.find("log line of event " + std::to_string(sequence) +
                                                  "\r\n") != std::string::npos;
        }
    }
    for (int32_t sequence = 1; sequence <= Events; ++sequence) {
        EXPECT_EQ(listed[sequence], 1) << "event " << sequence;
    }
    EXPECT_EQ(m_platform.Count(CMailer::QueueFull), 0u) << m_platform.All();
    EXPECT_TRUE(m_platform.Lines().empty()) << m_platform.All();
}

// Which events mail: each case fires its event twice under its settings; a case that
// mails nothing then fires event 99 under the fixture's settings, so the first mail to
// arrive tells whether the case mailed.
TEST_F(MailerTest, SwitchesAndAddressesDecideWhetherAnEventMails) {
    struct CCase {
        const char* name;
        ECause cause;
        int motionEmail;
        int scheduleEmail;
        const char* to;
        const char* from;
        bool mails;
        const char* report; // expected in the reports, or ""
    };
    const CCase cases[] = {
        {"motion, switch on", ECause::Motion, 1, 0, "a@example.org", "c@example.org", true, ""},
        {"motion, switch off", ECause::Motion, 0, 1, "a@example.org", "c@example.org", false, ""},
        {"motion, switch 2", ECause::Motion, 2, 0, "a@example.org", "c@example.org", false, ""},
        {"capture, switch on", ECause::Capture, 0, 1, "a@example.org", "c@example.org", true, ""},
        {"capture, switch off", ECause::Capture, 1, 0, "a@example.org", "c@example.org", false, ""},
        {"placeholder To", ECause::Motion, 1, 0, DefaultMailTo, "c@example.org", false,
         "mail not sent: To: still the placeholder address"},
        {"no valid To", ECause::Motion, 1, 0, "not an address; x@", "c@example.org", false,
         "mail not sent: To: no valid e-mail address"},
        {"bad From", ECause::Motion, 1, 0, "a@example.org", "camera <c@example.org>", false,
         "mail not sent: From: not a valid e-mail address"},
        {"one bad To", ECause::Motion, 1, 0, "a@example.org;b@bad..org", "c@example.org", true,
         "mail address left out: b@bad..org"},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.name);
        CSmtpServer smtp;
        OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
        CNotifyPlatform platform;
        CMailer mailer(Server(smtp, 0), Camera, platform, platform);
        auto pCase = std::make_shared<CCameraSettings>(*m_pSettings);
        pCase->m_bMotionEmail = test.motionEmail;
        pCase->m_bScheduleEmail = test.scheduleEmail;
        SetText(pCase->m_szMailTo, test.to);
        SetText(pCase->m_szMailFrom, test.from);
        mailer.OnSettings(pCase);
        CEvent event = m_frame.Event(test.cause, 1, platform.Now());
        mailer.OnEvent(event);
        mailer.OnEvent(event); // a second event reports nothing new
        if (!test.mails) {
            mailer.OnSettings(m_pSettings);
            CEvent sentinel = m_frame.Event(ECause::Motion, 99, platform.Now());
            mailer.OnEvent(sentinel);
        }
        ASSERT_TRUE(smtp.WaitForMessages(1));
        const CReceivedMail first = smtp.Messages()[0];
        EXPECT_EQ(first.strData.find("img000001-00") != std::string::npos, test.mails);
        if (test.mails) {
            EXPECT_EQ(first.aRecipients[0], "a@example.org");
            EXPECT_EQ(first.aRecipients.size(), 2u); // a@ and the fixture's Cc
        }
        if (*test.report) {
            EXPECT_EQ(platform.Count(test.report), 1u) << platform.All();
        }
    }
}

TEST_F(MailerTest, NoLineBreakOfTheSettingsReachesAHeader) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    SetText(m_pSettings->m_szMailSubject, "alarm\r\nBcc: eve@example.org\r\n\r\nfake body");
    SetText(m_pSettings->m_szMailTo, "alice@example.org;\r\nBcc: eve@example.org");
    auto pMailer = MakeMailer(Server(smtp));
    Fire(*pMailer, 3);
    ASSERT_TRUE(smtp.WaitForMessages(1));
    const CReceivedMail mail = smtp.Messages()[0];
    const std::string headers = Headers(mail.strData);
    EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Subject: alarm  Bcc: eve@example.org    fake body front door"),
              std::string::npos)
        << headers;
    for (const std::string& recipient : mail.aRecipients) {
        EXPECT_EQ(recipient.find("eve"), std::string::npos);
    }
    EXPECT_EQ(m_platform.Count("mail address left out: Bcc: eve@example.org"), 1u)
        << m_platform.All();
}

TEST_F(MailerTest, RefusedLoginIsReportedOnceAndRetriedWithoutThePassword) {
    CSmtpServer smtp(true);
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    CMailServer server = Server(smtp, 0);
    server.strUser = CSmtpServer::User;
    server.strPassword = "wrong-Secret-77";
    auto pMailer = MakeMailer(server);
    Fire(*pMailer, 1);
    Fire(*pMailer, 2);
    // The first attempt and one retry after the back-off's first second.
    ASSERT_TRUE(Eventually([&] {
        const std::string log = smtp.LoginLog();
        return log.find("REFUSED") != log.rfind("REFUSED");
    }));
    EXPECT_EQ(m_platform.Count("mail not sent: " + smtp.Url() + ": "), 1u) << m_platform.All();
    EXPECT_EQ(m_platform.Count("535"), 1u) << m_platform.All();
    EXPECT_EQ(m_platform.All().find("wrong-Secret-77"), std::string::npos);
    EXPECT_EQ(smtp.Count(), 0u);
}

TEST_F(MailerTest, RightLoginDelivers) {
    CSmtpServer smtp(true);
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    CMailServer server = Server(smtp, 0);
    server.strUser = CSmtpServer::User;
    server.strPassword = CSmtpServer::Password;
    auto pMailer = MakeMailer(server);
    Fire(*pMailer, 1);
    ASSERT_TRUE(smtp.WaitForMessages(1));
    EXPECT_NE(smtp.LoginLog().find("LOGIN"), std::string::npos);
}

TEST_F(MailerTest, ServerDownThenBackDeliversTheQueuedEventsAndEndsTheReport) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    smtp.Kill();
    auto pMailer = MakeMailer(Server(smtp, 0));
    Fire(*pMailer, 1);
    Fire(*pMailer, 2);
    ASSERT_TRUE(Eventually([&] { return m_platform.Count("mail not sent") == 1; }));
    smtp.Restart();
    ASSERT_TRUE(smtp.Running());
    ASSERT_TRUE(smtp.WaitForMessages(1));
    ASSERT_TRUE(Eventually([&] { return m_platform.Count("mail works again") == 1; }));
    const std::string mail = smtp.Messages()[0].strData;
    EXPECT_NE(mail.find("img000001-00"), std::string::npos);
    EXPECT_NE(mail.find("img000002-00"), std::string::npos);
    EXPECT_EQ(m_platform.Count("mail not sent"), 1u) << m_platform.All(); // once per outage
    EXPECT_EQ(m_platform.Count("mail not sent: " + smtp.Url() + ": connection refused"), 1u)
        << m_platform.All();
}

// A frozen server holds the mailer's thread, never the caller: the events queue, the
// oldest beyond the queue's room are dropped (reported once), the rest go after the thaw.
TEST_F(MailerTest, StalledServerCostsTheCallerNothingAndDropsTheOldestWhenFull) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    smtp.Freeze();
    auto pMailer = MakeMailer(Server(smtp, 0));
    Fire(*pMailer, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the mailer takes event 1
    const int32_t last = 1 + 4 + static_cast<int32_t>(CMailer::QueueCapacity);
    for (int32_t sequence = 2; sequence <= last; ++sequence) {
        Fire(*pMailer, sequence);
    }
    EXPECT_EQ(m_platform.Count(CMailer::QueueFull), 1u) << m_platform.All();
    smtp.Thaw();
    ASSERT_TRUE(Eventually([&] {
        const auto mails = smtp.Messages();
        return !mails.empty() &&
               mails.back().strData.find("log line of event " + std::to_string(last)) !=
                   std::string::npos;
    }));
    std::string all;
    for (const CReceivedMail& mail : smtp.Messages()) {
        all += mail.strData;
    }
    EXPECT_NE(all.find("log line of event 1\r\n"), std::string::npos);
    for (int32_t sequence = 2; sequence <= 5; ++sequence) {
        EXPECT_EQ(all.find("log line of event " + std::to_string(sequence) + "\r\n"),
                  std::string::npos);
    }
    for (int32_t sequence = 6; sequence <= last; ++sequence) {
        EXPECT_NE(all.find("log line of event " + std::to_string(sequence) + "\r\n"),
                  std::string::npos);
    }
}

TEST_F(MailerTest, CloseSendsWhatIsQueuedWithoutWaitingForTheInterval) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    auto pMailer = MakeMailer(Server(smtp, 3600 * 1000));
    Fire(*pMailer, 1);
    ASSERT_TRUE(smtp.WaitForMessages(1));
    Fire(*pMailer, 2);
    pMailer->Close();
    EXPECT_EQ(smtp.Count(), 2u);
}

// A storage warning is a mail of its own that goes at once: it neither waits for the
// interval the events are gathered in nor hides in their mail under an event's subject.
// The state a camera starts with is mailed only when it is a warning.
TEST_F(MailerTest, StorageNoticeGoesAtOnceOnItsOwnWhileEventsWaitForTheInterval) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    auto pMailer = MakeMailer(Server(smtp, 3600 * 1000));
    Fire(*pMailer, 1);
    ASSERT_TRUE(smtp.WaitForMessages(1));
    Fire(*pMailer, 2);
    CStorageState state;
    state.strFolder = "/srv/cam";
    state.bChange = false;
    pMailer->OnStorage(state); // the first state, ok: nothing to say
    state.bWarning = true;
    state.bChange = true;
    state.nUsedBytes = 2500000;
    state.nEvents = 2;
    state.nFreeBytes = 700000000;
    state.strReason = "700.0 MB free, warned below 1000.0 MB";
    pMailer->OnStorage(state);
    ASSERT_TRUE(smtp.WaitForMessages(2));
    pMailer->Close();
    const std::vector<CReceivedMail> mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 3u);
    const std::string& notice = mails[1].strData;
    EXPECT_NE(Headers(notice).find("Subject: ombrelix update front door storage warning\r\n"),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("Storage warning at 2001-03-02 15:05:09 in /srv/cam: 700.0 MB free, "
                          "warned below 1000.0 MB. 2.5 MB in 2 events, 700 MB free"),
              std::string::npos)
        << notice;
    EXPECT_EQ(notice.find("log line of event"), std::string::npos) << notice;
    EXPECT_TRUE(Attachments(notice).empty());
    EXPECT_NE(mails[2].strData.find("log line of event 2\r\n"), std::string::npos);
    EXPECT_EQ(mails[2].strData.find("Storage"), std::string::npos);
}

TEST(MailServerTest, ReadsTheMailSectionWithItsDefaults) {
    struct CCase {
        const char* text;
        const char* url;
        bool startTls;
        int64_t intervalMs;
    };
    const CCase cases[] = {
        {"", "", false, 60000},
        {"[mail]\nsmtp=smtp://mail.example.org:25\n", "smtp://mail.example.org:25", false, 60000},
        {"[mail]\nsmtp=smtp://m.example.org:587\nuser=u\n", "smtp://m.example.org:587", true,
         60000},
        {"[mail]\nsmtp=smtp://m.example.org\nuser=u\nstarttls=0\n", "smtp://m.example.org", false,
         60000},
        {"[mail]\nsmtp=smtps://m.example.org\nuser=u\n", "smtps://m.example.org", false, 60000},
        {"[mail]\nsmtp=smtp://m.example.org\nstarttls=1\nmail_interval=5\n", "smtp://m.example.org",
         true, 5000},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.text);
        const CAppConfig config = ConfigOf(test.text);
        const CMailServer server = CMailServer::FromConfig(config);
        EXPECT_EQ(server.strUrl, test.url);
        EXPECT_EQ(server.Enabled(), *test.url != 0);
        EXPECT_EQ(server.bStartTls, test.startTls);
        EXPECT_EQ(server.nIntervalMs, test.intervalMs);

        CAppConfig written;
        server.ToConfig(written);
        const CMailServer back = CMailServer::FromConfig(written);
        EXPECT_EQ(back.strUrl, server.strUrl);
        EXPECT_EQ(back.bStartTls, server.bStartTls);
        EXPECT_EQ(back.nIntervalMs, server.nIntervalMs);
    }
}

TEST(MailServerTest, ReportsNameTheServerWithoutCredentials) {
    CMailServer server;
    server.strUrl = "smtp://user:secret@mail.example.org:587/path";
    EXPECT_EQ(server.ServerUrl(), "smtp://mail.example.org:587");
    server.strUrl = "ftp://mail.example.org";
    EXPECT_EQ(server.ServerUrl(), "");
}

} // namespace

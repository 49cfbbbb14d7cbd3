#include "PickerTestSupport.h"
#include "capture/VideoSourceTable.h"

#include "camera/CameraFile.h"
#include "camera/CameraSettings.h"
#include "settings_ui/InternetPage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "tests/QtChild.h"
#include "tests/TempDir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Motion detection on, a source chosen, FTP by motion and e-mail by schedule.
class InternetPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillNewCameraDefaults(m_record, "/tmp");
        m_record.m_bMotionDetection = 1;
        m_record.m_bMotionFtp = 1;
        m_record.m_bMotionEmail = 0;
        m_record.m_bScheduleEmail = 1;
        m_record.m_bFtpAnonymous = 0;
        m_record.m_bFtpUserName = 1;
        SetText(m_record.m_szFtpUser, "bob");
        SetText(m_record.m_szFtpPassword, "secret");
        m_table.SetSheetSource(0);
    }
    CInternetPage& Page() {
        if (!m_page) {
            m_page = std::make_unique<CInternetPage>(&m_record, &m_table, nullptr, nullptr);
        }
        return *m_page;
    }
    QList<QWidget*> FtpControls() {
        CInternetPage& p = Page();
        return {Child<QLineEdit>(p, "serverEdit"),   Child<QLineEdit>(p, "dirEdit"),
                Child<QRadioButton>(p, "anonymous"), Child<QRadioButton>(p, "userName"),
                Child<QLineEdit>(p, "userEdit"),     Child<QLineEdit>(p, "passwordEdit"),
                Child<QCheckBox>(p, "passive")};
    }
    QList<QWidget*> MailControls() {
        CInternetPage& p = Page();
        return {Child<QLineEdit>(p, "fromEdit"), Child<QLineEdit>(p, "subjectEdit"),
                Child<QLineEdit>(p, "toEdit"), Child<QLineEdit>(p, "ccEdit")};
    }

    CCameraSettings m_record;
    CSystemClock m_clock;
    CStandardErrorSink m_diagnostics;
    CVideoSourceTable m_table{m_clock, m_diagnostics};
    std::unique_ptr<CInternetPage> m_page;
};

void ExpectEnabled(const QList<QWidget*>& controls, bool bEnabled) {
    for (QWidget* pControl : controls) {
        EXPECT_EQ(pControl->isEnabled(), bEnabled) << pControl->metaObject()->className();
    }
}

} // namespace

TEST_F(InternetPageTest, EnablingFollowsSourceTriggersAndActions) {
    struct Case {
        const char* name;
        int32_t source, motion, motionFtp, scheduleFtp, motionMail, scheduleMail;
        bool ftp, mail;
    };
    const Case cases[] = {
        {"no source", NoVideoSource, 1, 1, 1, 1, 1, false, false},
        {"no trigger", 0, 0, 1, 1, 1, 1, false, false},
        {"no action", 0, 1, 0, 0, 0, 0, false, false},
        {"ftp only", 0, 1, 0, 1, 0, 0, true, false},
        {"mail only", 0, 1, 0, 0, 1, 0, false, true},
        {"both", 0, 1, 1, 0, 0, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_table.SetSheetSource(c.source);
        m_record.m_bMotionDetection = c.motion;
        m_record.m_bMotionFtp = c.motionFtp;
        m_record.m_bScheduleFtp = c.scheduleFtp;
        m_record.m_bMotionEmail = c.motionMail;
        m_record.m_bScheduleEmail = c.scheduleMail;
        m_page.reset();
        ExpectEnabled(FtpControls(), c.ftp);
        ExpectEnabled(MailControls(), c.mail);
        EXPECT_EQ(Child<QLineEdit>(Page(), "userEdit")->text(), "bob");
    }
}

TEST_F(InternetPageTest, AnonymousDisablesUserAndPasswordButKeepsThem) {
    CInternetPage& page = Page();
    EXPECT_TRUE(Child<QRadioButton>(page, "userName")->isChecked());
    EXPECT_TRUE(Child<QLineEdit>(page, "userEdit")->isEnabled());

    Child<QRadioButton>(page, "anonymous")->click();
    EXPECT_EQ(m_record.m_bFtpAnonymous, 1);
    EXPECT_EQ(m_record.m_bFtpUserName, 0);
    EXPECT_TRUE(Child<QRadioButton>(page, "anonymous")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>(page, "userName")->isChecked());
    EXPECT_FALSE(Child<QLineEdit>(page, "userEdit")->isEnabled());
    EXPECT_FALSE(Child<QLineEdit>(page, "passwordEdit")->isEnabled());
    EXPECT_STREQ(m_record.m_szFtpUser, "bob");
    EXPECT_STREQ(m_record.m_szFtpPassword, "secret");

    Child<QRadioButton>(page, "userName")->click();
    EXPECT_EQ(m_record.m_bFtpAnonymous, 0);
    EXPECT_EQ(m_record.m_bFtpUserName, 1);
    EXPECT_TRUE(Child<QLineEdit>(page, "userEdit")->isEnabled());
    EXPECT_TRUE(Child<QLineEdit>(page, "passwordEdit")->isEnabled());
}

TEST_F(InternetPageTest, PasswordIsMaskedAndStoredAsTyped) {
    CInternetPage& page = Page();
    EXPECT_EQ(Child<QLineEdit>(page, "passwordEdit")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Child<QLineEdit>(page, "passwordEdit")->text(), "secret");
    Child<QLineEdit>(page, "passwordEdit")->setText("p4ss;w rd");
    EXPECT_NE(Child<QLineEdit>(page, "passwordEdit")->displayText(), "p4ss;w rd");
    EXPECT_FALSE(Child<QLineEdit>(page, "passwordEdit")->displayText().contains("p4ss"));
    page.UpdateControls();
    EXPECT_STREQ(m_record.m_szFtpPassword, "p4ss;w rd");
}

TEST_F(InternetPageTest, TextTakenOverOnlyWhileItsGroupIsEnabled) {
    CInternetPage& page = Page();
    Child<QLineEdit>(page, "serverEdit")->setText("ftp.typed.example");
    Child<QLineEdit>(page, "toEdit")->setText("a@example.com;b@example.com");
    Child<QLineEdit>(page, "ccEdit")->setText("c@example.com");
    Child<QLineEdit>(page, "subjectEdit")->setText("motion");
    Child<QLineEdit>(page, "fromEdit")->setText("cam@example.com");
    page.UpdateControls();
    EXPECT_STREQ(m_record.m_szFtpServer, "ftp.typed.example");
    EXPECT_STREQ(m_record.m_szMailTo, "a@example.com;b@example.com");
    EXPECT_STREQ(m_record.m_szMailCc, "c@example.com");
    EXPECT_STREQ(m_record.m_szMailSubject, "motion");
    EXPECT_STREQ(m_record.m_szMailFrom, "cam@example.com");

    Child<QLineEdit>(page, "dirEdit")->setText("/late");
    Child<QLineEdit>(page, "toEdit")->setText("late@example.com");
    m_record.m_bMotionFtp = 0;
    m_record.m_bScheduleEmail = 0;
    page.UpdateControls();
    EXPECT_STREQ(m_record.m_szFtpDir, DefaultFtpDir);
    EXPECT_STREQ(m_record.m_szMailTo, "a@example.com;b@example.com");
}

// Text typed past what a camera file line holds, or holding control characters, is taken
// over so that the file still reads back line for line.
TEST_F(InternetPageTest, TypedTextAlwaysSurvivesTheCameraFile) {
    CTempDir dir;
    CInternetPage& page = Page();
    QString toList;
    while (toList.size() < 279) {
        toList += "someone@example.com;";
    }
    Child<QLineEdit>(page, "toEdit")->setText(toList.left(279));
    Child<QLineEdit>(page, "dirEdit")->setText("/up\tload\r\nhere");
    page.UpdateControls();
    EXPECT_EQ(strlen(m_record.m_szMailTo), size_t(MaxTextLength));
    EXPECT_STREQ(m_record.m_szFtpDir, "/uploadhere");

    m_record.m_nMarginLevel = 33;
    m_record.m_nDetectionLevel = 44;
    ASSERT_TRUE(WriteCameraFile(m_record, dir.File("a.cam")));
    CCameraSettings back;
    ASSERT_TRUE(ReadCameraFile(back, dir.File("a.cam")));
    EXPECT_STREQ(back.m_szMailTo, m_record.m_szMailTo);
    EXPECT_STREQ(back.m_szMailCc, m_record.m_szMailCc);
    EXPECT_EQ(back.m_bFtpAnonymous, m_record.m_bFtpAnonymous);
    EXPECT_EQ(back.m_nMarginLevel, 33);
    EXPECT_EQ(back.m_nDetectionLevel, 44);
}

// Passive mode is the camera file's ftp_passive key: off (active) for a new camera, and
// only a camera that asks for it carries the key.
TEST_F(InternetPageTest, PassiveModeBoxIsTheCameraFilesKey) {
    CTempDir dir;
    CInternetPage& page = Page();
    EXPECT_FALSE(Child<QCheckBox>(page, "passive")->isChecked());
    Child<QCheckBox>(page, "passive")->click();
    EXPECT_EQ(m_record.ExtensionInt(FtpPassiveKey), 1);
    ASSERT_TRUE(WriteCameraFile(m_record, dir.File("a.cam")));
    EXPECT_NE(ReadWholeFile(dir.File("a.cam")).find("\nftp_passive=1\n"), std::string::npos);
    CCameraSettings back;
    ASSERT_TRUE(ReadCameraFile(back, dir.File("a.cam")));
    EXPECT_EQ(back.ExtensionInt(FtpPassiveKey), 1);
    CInternetPage reopened(&back, &m_table, nullptr, nullptr);
    EXPECT_TRUE(Child<QCheckBox>(reopened, "passive")->isChecked());

    Child<QCheckBox>(page, "passive")->click();
    EXPECT_TRUE(m_record.m_aExtension.empty());
}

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
        return {p.m_pServerEdit, p.m_pDirEdit,      p.m_pAnonymous, p.m_pUserName,
                p.m_pUserEdit,   p.m_pPasswordEdit, p.m_pPassive};
    }
    QList<QWidget*> MailControls() {
        CInternetPage& p = Page();
        return {p.m_pFromEdit, p.m_pSubjectEdit, p.m_pToEdit, p.m_pCcEdit};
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
        EXPECT_EQ(Page().m_pUserEdit->text(), "bob");
    }
}

TEST_F(InternetPageTest, AnonymousDisablesUserAndPasswordButKeepsThem) {
    CInternetPage& page = Page();
    EXPECT_TRUE(page.m_pUserName->isChecked());
    EXPECT_TRUE(page.m_pUserEdit->isEnabled());

    page.m_pAnonymous->click();
    EXPECT_EQ(m_record.m_bFtpAnonymous, 1);
    EXPECT_EQ(m_record.m_bFtpUserName, 0);
    EXPECT_TRUE(page.m_pAnonymous->isChecked());
    EXPECT_FALSE(page.m_pUserName->isChecked());
    EXPECT_FALSE(page.m_pUserEdit->isEnabled());
    EXPECT_FALSE(page.m_pPasswordEdit->isEnabled());
    EXPECT_STREQ(m_record.m_szFtpUser, "bob");
    EXPECT_STREQ(m_record.m_szFtpPassword, "secret");

    page.m_pUserName->click();
    EXPECT_EQ(m_record.m_bFtpAnonymous, 0);
    EXPECT_EQ(m_record.m_bFtpUserName, 1);
    EXPECT_TRUE(page.m_pUserEdit->isEnabled());
    EXPECT_TRUE(page.m_pPasswordEdit->isEnabled());
}

TEST_F(InternetPageTest, PasswordIsMaskedAndStoredAsTyped) {
    CInternetPage& page = Page();
    EXPECT_EQ(page.m_pPasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page.m_pPasswordEdit->text(), "secret");
    page.m_pPasswordEdit->setText("p4ss;w rd");
    EXPECT_NE(page.m_pPasswordEdit->displayText(), "p4ss;w rd");
    EXPECT_FALSE(page.m_pPasswordEdit->displayText().contains("p4ss"));
    page.UpdateControls();
    EXPECT_STREQ(m_record.m_szFtpPassword, "p4ss;w rd");
}

TEST_F(InternetPageTest, TextTakenOverOnlyWhileItsGroupIsEnabled) {
    CInternetPage& page = Page();
    page.m_pServerEdit->setText("ftp.typed.example");
    page.m_pToEdit->setText("a@example.com;b@example.com");
    page.m_pCcEdit->setText("c@example.com");
    page.m_pSubjectEdit->setText("motion");
    page.m_pFromEdit->setText("cam@example.com");
    page.UpdateControls();
    EXPECT_STREQ(m_record.m_szFtpServer, "ftp.typed.example");
    EXPECT_STREQ(m_record.m_szMailTo, "a@example.com;b@example.com");
    EXPECT_STREQ(m_record.m_szMailCc, "c@example.com");
    EXPECT_STREQ(m_record.m_szMailSubject, "motion");
    EXPECT_STREQ(m_record.m_szMailFrom, "cam@example.com");

    page.m_pDirEdit->setText("/late");
    page.m_pToEdit->setText("late@example.com");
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
    page.m_pToEdit->setText(toList.left(279));
    page.m_pDirEdit->setText("/up\tload\r\nhere");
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
    EXPECT_FALSE(page.m_pPassive->isChecked());
    page.m_pPassive->click();
    EXPECT_EQ(m_record.ExtensionInt(FtpPassiveKey), 1);
    ASSERT_TRUE(WriteCameraFile(m_record, dir.File("a.cam")));
    EXPECT_NE(ReadWholeFile(dir.File("a.cam")).find("\nftp_passive=1\n"), std::string::npos);
    CCameraSettings back;
    ASSERT_TRUE(ReadCameraFile(back, dir.File("a.cam")));
    EXPECT_EQ(back.ExtensionInt(FtpPassiveKey), 1);
    CInternetPage reopened(&back, &m_table, nullptr, nullptr);
    EXPECT_TRUE(reopened.m_pPassive->isChecked());

    page.m_pPassive->click();
    EXPECT_TRUE(m_record.m_aExtension.empty());
}

#include "AppFixture.h"

#include "app/MailPage.h"
#include "app/MqttPage.h"
#include "app/PreferencesDlg.h"

#include "platform/SystemClock.h"
#include "tests/MosquittoBroker.h"
#include "tests/SmtpServer.h"
#include "tests/TempDir.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The pages' tests talk to real servers on wall time.
const CSystemClock g_clock;

// Waits (events running) until the page's answer is no longer the "...ing" of a test in
// progress; the answer then.
QString AnswerOf(QLabel* pAnswer, QPushButton* pButton) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return pButton->isEnabled(); }, 20000));
    return pAnswer->text();
}

TEST(PreferencesTest, PagesShowTheFileAndOkWritesItBackKeepingWhatTheyDoNotShow) {
    CTempDir dir;
    const std::string path = dir.File("ombrelix.conf");
    WriteWholeFile(path, "; machine settings\n[mail]\nsmtp=smtp://mail.example.org:587\n"
                         "user=cam\npassword=pw-1\nmail_interval=30\nfuture_key=kept\n"
                         "[mqtt]\nhost=broker.lan\nport=1884\ntopic=home/cams\n");
    CPreferencesDlg dialog(nullptr, g_clock, path);
    ASSERT_EQ(dialog.m_pTabs->count(), 3);
    CMailPage& mail = *dialog.m_pMailPage;
    EXPECT_EQ(mail.m_pServer->text(), "smtp://mail.example.org:587");
    EXPECT_EQ(mail.m_pPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(mail.m_pStartTls->isChecked()) << "a login on smtp:// requires STARTTLS";
    EXPECT_EQ(mail.m_pInterval->value(), 30);
    CMqttPage& mqtt = *dialog.m_pMqttPage;
    EXPECT_EQ(mqtt.m_pHost->text(), "broker.lan");
    EXPECT_EQ(mqtt.m_pPort->value(), 1884);
    EXPECT_EQ(mqtt.m_pTopic->text(), "home/cams");
    EXPECT_EQ(mqtt.m_pPassword->echoMode(), QLineEdit::Password);

    mail.m_pStartTls->setChecked(false);
    mail.m_pInterval->setValue(90);
    mqtt.m_pTls->setChecked(true);
    mqtt.m_pPassword->setText("line\nbreak");
    dialog.accept();

    CAppConfig saved;
    std::string error;
    ASSERT_TRUE(saved.Load(path, error));
    EXPECT_EQ(saved.Get("mail", "starttls"), "0");
    EXPECT_EQ(saved.Get("mail", "mail_interval"), "90");
    EXPECT_EQ(saved.Get("mail", "password"), "pw-1");
    EXPECT_EQ(saved.Get("mail", "future_key"), "kept");
    EXPECT_EQ(saved.Get("mqtt", "tls"), "1");
    EXPECT_EQ(saved.Get("mqtt", "port"), "1884");
    EXPECT_EQ(saved.Get("mqtt", "password"), "line break") << "a value cannot add a line";
    EXPECT_EQ(ReadWholeFile(path).rfind("; machine settings\n", 0), 0u);

    // A file the dialog makes is the user's alone: it holds passwords.
    const std::string fresh = dir.File("new/ombrelix.conf");
    CPreferencesDlg first(nullptr, g_clock, fresh);
    first.m_pMailPage->m_pPassword->setText("pw-2");
    first.accept();
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(PreferencesTest, SendTestMailsTheAddressAndShowsTheServersAnswer) {
    CSmtpServer smtp(true);
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    CTempDir dir;
    CPreferencesDlg dialog(nullptr, g_clock, dir.File("ombrelix.conf"));
    CMailPage& page = *dialog.m_pMailPage;
    page.m_pServer->setText(QString::fromStdString(smtp.Url()));
    page.m_pUser->setText(CSmtpServer::User);
    page.m_pPassword->setText("Wrong-Pw-93");
    page.m_pStartTls->setChecked(false);
    page.m_pTestAddress->setText("me@example.org");

    page.m_pSendTest->click();
    EXPECT_FALSE(page.m_pSendTest->isEnabled()) << "the test runs off the window's thread";
    const QString refused = AnswerOf(page.m_pAnswer, page.m_pSendTest);
    EXPECT_TRUE(refused.contains("535")) << refused.toStdString();
    EXPECT_FALSE(refused.contains("Wrong-Pw-93"));

    page.m_pPassword->setText(CSmtpServer::Password);
    page.m_pSendTest->click();
    const QString sent = AnswerOf(page.m_pAnswer, page.m_pSendTest);
    EXPECT_TRUE(sent.contains("250")) << sent.toStdString();
    ASSERT_TRUE(smtp.WaitForMessages(1));
    EXPECT_EQ(smtp.Messages()[0].aRecipients, (std::vector<std::string>{"me@example.org"}));

    page.m_pTestAddress->setText("not an address");
    page.m_pSendTest->click();
    EXPECT_TRUE(page.m_pAnswer->text().contains("Not a valid e-mail address"));
}

// A server's greeting is shown as the text it is, never drawn as markup (a heading, a
// picture of this machine).
TEST(PreferencesTest, AServersReplyIsShownAsPlainText) {
    CTempDir dir;
    const QString picture = QString::fromStdString(dir.File("big.png"));
    QImage big(300, 300, QImage::Format_RGB32);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(picture));
    const std::string banner = "220 <h1>BIG</h1><img src=\"" + picture.toStdString() + "\"> ready";
    CSmtpServer smtp(false, "", "", banner);
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    CPreferencesDlg dialog(nullptr, g_clock, dir.File("ombrelix.conf"));
    CMailPage& page = *dialog.m_pMailPage;
    page.m_pServer->setText(QString::fromStdString(smtp.Url()));
    page.m_pStartTls->setChecked(false);
    page.m_pTestAddress->setText("me@example.org");
    dialog.show();
    page.m_pSendTest->click();
    const QString answer = AnswerOf(page.m_pAnswer, page.m_pSendTest);
    EXPECT_TRUE(answer.startsWith("Not sent: ")) << answer.toStdString();
    EXPECT_TRUE(answer.contains(QString::fromStdString(banner))) << answer.toStdString();
    // One line of text high, however the reply is written.
    EXPECT_EQ(page.m_pAnswer->textFormat(), Qt::PlainText);
    EXPECT_LT(page.m_pAnswer->sizeHint().height(), 5 * page.m_pAnswer->fontMetrics().height());
}

TEST(PreferencesTest, TestConnectionShowsTheBrokersAnswer) {
    CMosquittoBroker broker(true);
    OMBRELIX_REQUIRE_BROKER(broker);
    CTempDir dir;
    CPreferencesDlg dialog(nullptr, g_clock, dir.File("ombrelix.conf"));
    CMqttPage& page = *dialog.m_pMqttPage;
    page.m_pHost->setText("127.0.0.1");
    page.m_pPort->setValue(broker.Port());
    page.m_pUser->setText(CMosquittoBroker::User);
    page.m_pPassword->setText("wrong");
    page.m_pTest->click();
    const QString refused = AnswerOf(page.m_pAnswer, page.m_pTest);
    EXPECT_TRUE(refused.contains("not authorised")) << refused.toStdString();

    page.m_pPassword->setText(CMosquittoBroker::Password);
    page.m_pTest->click();
    const QString accepted = AnswerOf(page.m_pAnswer, page.m_pTest);
    EXPECT_TRUE(accepted.contains("Connection Accepted")) << accepted.toStdString();
}

// Closing the dialog while a test still runs leaves the late answer nowhere to go, safely.
TEST(PreferencesTest, AnAnswerAfterTheDialogClosedGoesNowhere) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    smtp.Freeze();
    CTempDir dir;
    {
        CPreferencesDlg dialog(nullptr, g_clock, dir.File("ombrelix.conf"));
        dialog.m_pMailPage->m_pServer->setText(QString::fromStdString(smtp.Url()));
        dialog.m_pMailPage->m_pTestAddress->setText("me@example.org");
        dialog.m_pMailPage->m_pSendTest->click();
    }
    smtp.Thaw();
    ASSERT_TRUE(smtp.WaitForMessages(1));
    QTest::qWait(100); // the late answer is delivered to a page that no longer exists
}

} // namespace

namespace {

class PreferencesMenuTest : public CAppFixture {};

// File > Preferences... opens the dialog on the user's ombrelix.conf, whichever File menu
// is shown.
TEST_F(PreferencesMenuTest, FileMenuOpensTheDialogOnTheUsersFile) {
    Start();
    QAction* pAction = Frame().m_pPreferencesAction;
    ASSERT_NE(pAction, nullptr);
    EXPECT_TRUE(Frame().m_pNoCameraFileMenu->actions().contains(pAction));
    EXPECT_TRUE(Frame().m_pCameraFileMenu->actions().contains(pAction));
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* pDialog = qobject_cast<CPreferencesDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(pDialog, nullptr);
        shown = true;
        pDialog->m_pMqttPage->m_pHost->setText("broker.lan");
        pDialog->accept();
    });
    pAction->trigger();
    ASSERT_TRUE(shown);
    CAppConfig saved;
    std::string error;
    ASSERT_TRUE(saved.Load(CAppConfig::DefaultPath(), error));
    EXPECT_EQ(CAppConfig::DefaultPath(), m_dir.File("config") + "/ombrelix/ombrelix.conf");
    EXPECT_EQ(saved.Get("mqtt", "host"), "broker.lan");
}

// A broker set in Preferences reaches the cameras already running: their events are
// published from the next tick on, without reopening the camera.
TEST_F(PreferencesMenuTest, OkAppliesANewBrokerToRunningCameras) {
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    const QString camera = WriteCamera("porch.cam", 0, [](CCameraSettings& s) {
        s.m_nDetectionLevel = 0;
        s.m_bMotionDetection = 1;
    });
    Start({camera});
    Run(1000);
    EXPECT_TRUE(subscriber.On("ombrelix/porch/event").empty());

    QTimer::singleShot(0, [&] {
        auto* pDialog = qobject_cast<CPreferencesDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(pDialog, nullptr);
        pDialog->m_pMqttPage->m_pHost->setText("127.0.0.1");
        pDialog->m_pMqttPage->m_pPort->setValue(broker.Port());
        pDialog->accept();
    });
    Frame().m_pPreferencesAction->trigger();
    EXPECT_TRUE(RunUntil([&] { return !subscriber.On("ombrelix/porch/event").empty(); }));
}

} // namespace

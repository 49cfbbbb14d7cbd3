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
    WriteWholeFile(path,
                   "; machine settings\n[mail]\nsmtp=smtp://mail.example.org:587\n"
                   "user=cam\npassword=pw-1\nmail_interval=30\nmail_per_period=1\nfuture_key=kept\n"
                   "[mqtt]\nhost=broker.lan\nport=1884\ntopic=home/cams\n");
    CPreferencesDlg dialog(nullptr, g_clock, path);
    ASSERT_EQ(Child<QTabWidget>(dialog, "tabs")->count(), 3);
    CMailPage& mail = *Child<CMailPage>(dialog, "mailPage");
    EXPECT_EQ(Child<QLineEdit>(mail, "server")->text(), "smtp://mail.example.org:587");
    EXPECT_EQ(Child<QLineEdit>(mail, "password")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Child<QCheckBox>(mail, "startTls")->isChecked())
        << "a login on smtp:// requires STARTTLS";
    EXPECT_EQ(Child<QSpinBox>(mail, "interval")->value(), 30);
    EXPECT_TRUE(Child<QCheckBox>(mail, "perPeriod")->isChecked());
    CMqttPage& mqtt = *Child<CMqttPage>(dialog, "mqttPage");
    EXPECT_EQ(Child<QLineEdit>(mqtt, "host")->text(), "broker.lan");
    EXPECT_EQ(Child<QSpinBox>(mqtt, "port")->value(), 1884);
    EXPECT_EQ(Child<QLineEdit>(mqtt, "topic")->text(), "home/cams");
    EXPECT_EQ(Child<QLineEdit>(mqtt, "password")->echoMode(), QLineEdit::Password);

    Child<QCheckBox>(mail, "startTls")->setChecked(false);
    Child<QSpinBox>(mail, "interval")->setValue(90);
    Child<QCheckBox>(mqtt, "tls")->setChecked(true);
    Child<QLineEdit>(mqtt, "password")->setText("line\nbreak");
    dialog.accept();

    CAppConfig saved;
    std::string error;
    ASSERT_TRUE(saved.Load(path, error));
    EXPECT_EQ(saved.Get("mail", "starttls"), "0");
    EXPECT_EQ(saved.Get("mail", "mail_interval"), "90");
    EXPECT_EQ(saved.Get("mail", "mail_per_period"), "1") << "kept, as it was shown";
    EXPECT_EQ(saved.Get("mail", "password"), "pw-1");
    EXPECT_EQ(saved.Get("mail", "future_key"), "kept");
    EXPECT_EQ(saved.Get("mqtt", "tls"), "1");
    EXPECT_EQ(saved.Get("mqtt", "port"), "1884");
    EXPECT_EQ(saved.Get("mqtt", "password"), "line break") << "a value cannot add a line";
    EXPECT_EQ(ReadWholeFile(path).rfind("; machine settings\n", 0), 0u);

    // A file the dialog makes is the user's alone: it holds passwords.
    const std::string fresh = dir.File("new/ombrelix.conf");
    CPreferencesDlg first(nullptr, g_clock, fresh);
    Child<QLineEdit>(*Child<CMailPage>(first, "mailPage"), "password")->setText("pw-2");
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
    CMailPage& page = *Child<CMailPage>(dialog, "mailPage");
    Child<QLineEdit>(page, "server")->setText(QString::fromStdString(smtp.Url()));
    Child<QLineEdit>(page, "user")->setText(CSmtpServer::User);
    Child<QLineEdit>(page, "password")->setText("Wrong-Pw-93");
    Child<QCheckBox>(page, "startTls")->setChecked(false);
    Child<QLineEdit>(page, "testAddress")->setText("me@example.org");

    Child<QPushButton>(page, "sendTest")->click();
    EXPECT_FALSE(Child<QPushButton>(page, "sendTest")->isEnabled())
        << "the test runs off the window's thread";
    const QString refused =
        AnswerOf(Child<QLabel>(page, "answer"), Child<QPushButton>(page, "sendTest"));
    EXPECT_TRUE(refused.contains("535")) << refused.toStdString();
    EXPECT_FALSE(refused.contains("Wrong-Pw-93"));

    Child<QLineEdit>(page, "password")->setText(CSmtpServer::Password);
    Child<QPushButton>(page, "sendTest")->click();
    const QString sent =
        AnswerOf(Child<QLabel>(page, "answer"), Child<QPushButton>(page, "sendTest"));
    EXPECT_TRUE(sent.contains("250")) << sent.toStdString();
    ASSERT_TRUE(smtp.WaitForMessages(1));
    EXPECT_EQ(smtp.Messages()[0].aRecipients, (std::vector<std::string>{"me@example.org"}));

    Child<QLineEdit>(page, "testAddress")->setText("not an address");
    Child<QPushButton>(page, "sendTest")->click();
    EXPECT_TRUE(Child<QLabel>(page, "answer")->text().contains("Not a valid e-mail address"));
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
    CMailPage& page = *Child<CMailPage>(dialog, "mailPage");
    Child<QLineEdit>(page, "server")->setText(QString::fromStdString(smtp.Url()));
    Child<QCheckBox>(page, "startTls")->setChecked(false);
    Child<QLineEdit>(page, "testAddress")->setText("me@example.org");
    dialog.show();
    Child<QPushButton>(page, "sendTest")->click();
    const QString answer =
        AnswerOf(Child<QLabel>(page, "answer"), Child<QPushButton>(page, "sendTest"));
    EXPECT_TRUE(answer.startsWith("Not sent: ")) << answer.toStdString();
    EXPECT_TRUE(answer.contains(QString::fromStdString(banner))) << answer.toStdString();
    // One line of text high, however the reply is written.
    EXPECT_EQ(Child<QLabel>(page, "answer")->textFormat(), Qt::PlainText);
    EXPECT_LT(Child<QLabel>(page, "answer")->sizeHint().height(),
              5 * Child<QLabel>(page, "answer")->fontMetrics().height());
}

TEST(PreferencesTest, TestConnectionShowsTheBrokersAnswer) {
    CMosquittoBroker broker(true);
    OMBRELIX_REQUIRE_BROKER(broker);
    CTempDir dir;
    CPreferencesDlg dialog(nullptr, g_clock, dir.File("ombrelix.conf"));
    CMqttPage& page = *Child<CMqttPage>(dialog, "mqttPage");
    Child<QLineEdit>(page, "host")->setText("127.0.0.1");
    Child<QSpinBox>(page, "port")->setValue(broker.Port());
    Child<QLineEdit>(page, "user")->setText(CMosquittoBroker::User);
    Child<QLineEdit>(page, "password")->setText("wrong");
    Child<QPushButton>(page, "test")->click();
    const QString refused =
        AnswerOf(Child<QLabel>(page, "answer"), Child<QPushButton>(page, "test"));
    EXPECT_TRUE(refused.contains("not authorised")) << refused.toStdString();

    Child<QLineEdit>(page, "password")->setText(CMosquittoBroker::Password);
    Child<QPushButton>(page, "test")->click();
    const QString accepted =
        AnswerOf(Child<QLabel>(page, "answer"), Child<QPushButton>(page, "test"));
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
        Child<QLineEdit>(*Child<CMailPage>(dialog, "mailPage"), "server")
            ->setText(QString::fromStdString(smtp.Url()));
        Child<QLineEdit>(*Child<CMailPage>(dialog, "mailPage"), "testAddress")
            ->setText("me@example.org");
        Child<QPushButton>(*Child<CMailPage>(dialog, "mailPage"), "sendTest")->click();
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
    QAction* pAction = Child<QAction>(Frame(), "preferencesAction");
    ASSERT_NE(pAction, nullptr);
    EXPECT_TRUE(Child<QMenu>(Frame(), "noCameraFileMenu")->actions().contains(pAction));
    EXPECT_TRUE(Child<QMenu>(Frame(), "cameraFileMenu")->actions().contains(pAction));
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* pDialog = qobject_cast<CPreferencesDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(pDialog, nullptr);
        shown = true;
        Child<QLineEdit>(*Child<CMqttPage>(*pDialog, "mqttPage"), "host")->setText("broker.lan");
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
        Child<QLineEdit>(*Child<CMqttPage>(*pDialog, "mqttPage"), "host")->setText("127.0.0.1");
        Child<QSpinBox>(*Child<CMqttPage>(*pDialog, "mqttPage"), "port")->setValue(broker.Port());
        pDialog->accept();
    });
    Child<QAction>(Frame(), "preferencesAction")->trigger();
    EXPECT_TRUE(RunUntil([&] { return !subscriber.On("ombrelix/porch/event").empty(); }));
}

} // namespace

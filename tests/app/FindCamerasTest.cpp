#include "app/FindCamerasDlg.h"
#include "app/NetworkCamerasPage.h"

#include "platform/AppConfig.h"
#include "platform/SystemClock.h"
#include "tests/NetNamespace.h"
#include "tests/PythonServer.h"
#include "tests/QtChild.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The page talks to real cameras on wall time.
const CSystemClock g_clock;

constexpr int WaitMs = 15000;
constexpr const char* Password = "Pa55-word";

void TypeLogin(CFindCamerasDlg& dialog, const QString& user, const QString& password) {
    for (QLineEdit* edit :
         {Child<QLineEdit>(dialog, "findUser"), Child<QLineEdit>(dialog, "findPassword")}) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
    }
    QTest::keyClicks(Child<QLineEdit>(dialog, "findUser"), user);
    QTest::keyClicks(Child<QLineEdit>(dialog, "findPassword"), password);
}

TEST(FindCameras, ThePickedCameraWithItsLoginJoinsTheList) {
    if (!InTestNamespace()) {
        RunInTestNamespace();
        return;
    }
    CNetworkCamerasPage page(nullptr, g_clock);
    page.Load(CAppConfig());
    QTest::mouseClick(Child<QPushButton>(page, "find"), Qt::LeftButton);
    auto* pDialog = page.findChild<CFindCamerasDlg*>();
    ASSERT_NE(pDialog, nullptr);
    CFindCamerasDlg& dialog = *pDialog;
    // The search runs while the window goes on: the click came back before any answer.
    EXPECT_TRUE(Child<QLabel>(dialog, "findAnswer")
                    ->text()
                    .startsWith(QStringLiteral("Looking for cameras")));
    EXPECT_FALSE(Child<QPushButton>(dialog, "findSearch")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Child<QPushButton>(dialog, "findSearch")->isEnabled(); }, WaitMs));
    EXPECT_EQ(Child<QListWidget>(dialog, "findFound")->count(), 0);
    EXPECT_EQ(Child<QLabel>(dialog, "findAnswer")->text(),
              QStringLiteral("no camera answered within 3 s."));
    EXPECT_FALSE(Child<QPushButton>(dialog, "findAsk")->isEnabled());

    CPythonServer device;
    device.Start("onvif_device.py", {"admin", Password, "--discovery"});
    ASSERT_EQ(device.State(), CPythonServer::Status::Running);
    QTest::mouseClick(Child<QPushButton>(dialog, "findSearch"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Child<QListWidget>(dialog, "findFound")->count() > 0; }, WaitMs));
    ASSERT_EQ(Child<QListWidget>(dialog, "findFound")->count(), 1);
    EXPECT_EQ(Child<QListWidget>(dialog, "findFound")->item(0)->text(),
              QStringLiteral("Porch camera (Acme IPC-1) at 127.0.0.1"));
    EXPECT_FALSE(Child<QPushButton>(dialog, "findAdd")->isEnabled());

    TypeLogin(dialog, QStringLiteral("admin"), QStringLiteral("wrong"));
    QTest::mouseClick(Child<QPushButton>(dialog, "findAsk"), Qt::LeftButton);
    EXPECT_FALSE(Child<QPushButton>(dialog, "findAsk")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Child<QPushButton>(dialog, "findAsk")->isEnabled(); },
                                WaitMs));
    EXPECT_EQ(Child<QLabel>(dialog, "findAnswer")->text(),
              QStringLiteral("The camera gave no streams: wrong user or password"));
    EXPECT_FALSE(Child<QPushButton>(dialog, "findAdd")->isEnabled());

    TypeLogin(dialog, QStringLiteral("admin"), QString::fromLatin1(Password));
    QTest::mouseClick(Child<QPushButton>(dialog, "findAsk"), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Child<QPushButton>(dialog, "findAdd")->isEnabled(); }, WaitMs))
        << Child<QLabel>(dialog, "findAnswer")->text().toStdString();
    const QString port = QString::number(device.Port());
    EXPECT_EQ(Child<QLabel>(dialog, "findAnswer")->text(),
              QStringLiteral("Main stream: rtsp://127.0.0.1:8554/main\n"
                             "Sub-stream: rtsp://127.0.0.1:8554/Profile_2\n"
                             "Snapshot: http://127.0.0.1:%1/onvif/snapshot.jpg?token=Profile_1")
                  .arg(port));
    ASSERT_EQ(Child<QComboBox>(dialog, "findWatch")->count(), 3);
    EXPECT_EQ(Child<QComboBox>(dialog, "findWatch")->currentText(),
              QStringLiteral("Main stream: mainStream 1920 x 1080 H264"));
    EXPECT_EQ(Child<QComboBox>(dialog, "findWatch")->itemText(2),
              QStringLiteral("Snapshots (one picture per request)"));

    // A new login makes the streams asked with the old one count no more.
    QTest::keyClicks(Child<QLineEdit>(dialog, "findPassword"), QStringLiteral("x"));
    EXPECT_FALSE(Child<QPushButton>(dialog, "findAdd")->isEnabled());
    QTest::keyClick(Child<QLineEdit>(dialog, "findPassword"), Qt::Key_Backspace);
    QTest::mouseClick(Child<QPushButton>(dialog, "findAsk"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Child<QPushButton>(dialog, "findAdd")->isEnabled(); },
                                WaitMs));

    QTest::mouseClick(Child<QPushButton>(dialog, "findAdd"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.findChild<CFindCamerasDlg*>() == nullptr; }));
    ASSERT_EQ(page.Sources().size(), 1u);
    const CNetworkSource& camera = page.Sources()[0];
    EXPECT_EQ(camera.strName, "Porch camera");
    EXPECT_EQ(camera.strUrl, "rtsp://127.0.0.1:8554/main");
    // Watching the main stream, the camera detects on its sub-stream.
    EXPECT_EQ(camera.strSubUrl, "rtsp://127.0.0.1:8554/Profile_2");
    EXPECT_EQ(Child<QLineEdit>(page, "subUrl")->text(),
              QStringLiteral("rtsp://127.0.0.1:8554/Profile_2"));
    EXPECT_EQ(camera.strUser, "admin");
    EXPECT_EQ(camera.strPassword, Password);
    EXPECT_EQ(Child<QListWidget>(page, "list")->currentRow(), 0);
    EXPECT_EQ(Child<QLineEdit>(page, "url")->text(), QStringLiteral("rtsp://127.0.0.1:8554/main"));
    EXPECT_EQ(Child<QLineEdit>(page, "password")->echoMode(), QLineEdit::Password);

    // Kept as every network camera's login is.
    CAppConfig config;
    page.Save(config);
    EXPECT_EQ(config.Get(SourcesSection, "password1"), Password);
    EXPECT_EQ(config.Get(SourcesSection, "sub1"), "rtsp://127.0.0.1:8554/Profile_2");
}

} // namespace

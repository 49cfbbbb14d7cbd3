#include "app/FindCamerasDlg.h"
#include "app/NetworkCamerasPage.h"

#include "platform/AppConfig.h"
#include "platform/SystemClock.h"
#include "tests/NetNamespace.h"
#include "tests/PythonServer.h"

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
    for (QLineEdit* edit : {dialog.m_pUser, dialog.m_pPassword}) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
    }
    QTest::keyClicks(dialog.m_pUser, user);
    QTest::keyClicks(dialog.m_pPassword, password);
}

TEST(FindCameras, ThePickedCameraWithItsLoginJoinsTheList) {
    if (!InTestNamespace()) {
        RunInTestNamespace();
        return;
    }
    CNetworkCamerasPage page(nullptr, g_clock);
    page.Load(CAppConfig());
    QTest::mouseClick(page.m_pFind, Qt::LeftButton);
    auto* pDialog = page.findChild<CFindCamerasDlg*>();
    ASSERT_NE(pDialog, nullptr);
    CFindCamerasDlg& dialog = *pDialog;
    // The search runs while the window goes on: the click came back before any answer.
    EXPECT_TRUE(dialog.m_pAnswer->text().startsWith(QStringLiteral("Looking for cameras")));
    EXPECT_FALSE(dialog.m_pSearch->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.m_pSearch->isEnabled(); }, WaitMs));
    EXPECT_EQ(dialog.m_pFound->count(), 0);
    EXPECT_EQ(dialog.m_pAnswer->text(), QStringLiteral("no camera answered within 3 s."));
    EXPECT_FALSE(dialog.m_pAsk->isEnabled());

    CPythonServer device;
    device.Start("onvif_device.py", {"admin", Password, "--discovery"});
    ASSERT_EQ(device.State(), CPythonServer::Status::Running);
    QTest::mouseClick(dialog.m_pSearch, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.m_pFound->count() > 0; }, WaitMs));
    ASSERT_EQ(dialog.m_pFound->count(), 1);
    EXPECT_EQ(dialog.m_pFound->item(0)->text(),
              QStringLiteral("Porch camera (Acme IPC-1) at 127.0.0.1"));
    EXPECT_FALSE(dialog.m_pAdd->isEnabled());

    TypeLogin(dialog, QStringLiteral("admin"), QStringLiteral("wrong"));
    QTest::mouseClick(dialog.m_pAsk, Qt::LeftButton);
    EXPECT_FALSE(dialog.m_pAsk->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.m_pAsk->isEnabled(); }, WaitMs));
    EXPECT_EQ(dialog.m_pAnswer->text(),
              QStringLiteral("The camera gave no streams: wrong user or password"));
    EXPECT_FALSE(dialog.m_pAdd->isEnabled());

    TypeLogin(dialog, QStringLiteral("admin"), QString::fromLatin1(Password));
    QTest::mouseClick(dialog.m_pAsk, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.m_pAdd->isEnabled(); }, WaitMs))
        << dialog.m_pAnswer->text().toStdString();
    const QString port = QString::number(device.Port());
    EXPECT_EQ(dialog.m_pAnswer->text(),
              QStringLiteral("Main stream: rtsp://127.0.0.1:8554/main\n"
                             "Sub-stream: rtsp://127.0.0.1:8554/Profile_2\n"
                             "Snapshot: http://127.0.0.1:%1/onvif/snapshot.jpg?token=Profile_1")
                  .arg(port));
    ASSERT_EQ(dialog.m_pWatch->count(), 3);
    EXPECT_EQ(dialog.m_pWatch->currentText(),
              QStringLiteral("Main stream: mainStream 1920 x 1080 H264"));
    EXPECT_EQ(dialog.m_pWatch->itemText(2), QStringLiteral("Snapshots (one picture per request)"));

    // A new login makes the streams asked with the old one count no more.
    QTest::keyClicks(dialog.m_pPassword, QStringLiteral("x"));
    EXPECT_FALSE(dialog.m_pAdd->isEnabled());
    QTest::keyClick(dialog.m_pPassword, Qt::Key_Backspace);
    QTest::mouseClick(dialog.m_pAsk, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.m_pAdd->isEnabled(); }, WaitMs));

    QTest::mouseClick(dialog.m_pAdd, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.findChild<CFindCamerasDlg*>() == nullptr; }));
    ASSERT_EQ(page.Sources().size(), 1u);
    const CNetworkSource& camera = page.Sources()[0];
    EXPECT_EQ(camera.strName, "Porch camera");
    EXPECT_EQ(camera.strUrl, "rtsp://127.0.0.1:8554/main");
    // Watching the main stream, the camera detects on its sub-stream.
    EXPECT_EQ(camera.strSubUrl, "rtsp://127.0.0.1:8554/Profile_2");
    EXPECT_EQ(page.m_pSubUrl->text(), QStringLiteral("rtsp://127.0.0.1:8554/Profile_2"));
    EXPECT_EQ(camera.strUser, "admin");
    EXPECT_EQ(camera.strPassword, Password);
    EXPECT_EQ(page.m_pList->currentRow(), 0);
    EXPECT_EQ(page.m_pUrl->text(), QStringLiteral("rtsp://127.0.0.1:8554/main"));
    EXPECT_EQ(page.m_pPassword->echoMode(), QLineEdit::Password);

    // Kept as every network camera's login is.
    CAppConfig config;
    page.Save(config);
    EXPECT_EQ(config.Get(SourcesSection, "password1"), Password);
    EXPECT_EQ(config.Get(SourcesSection, "sub1"), "rtsp://127.0.0.1:8554/Profile_2");
}

} // namespace

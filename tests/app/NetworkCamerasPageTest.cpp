#include "app/NetworkCamerasPage.h"

#include "platform/AppConfig.h"
#include "platform/SystemClock.h"
#include "tests/drivers/NetworkTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Test talks to real cameras on wall time.
const CSystemClock g_clock;

CAppConfig TwoCameras() {
    CAppConfig config;
    WriteNetworkSources(
        config, {{"Porch", "rtsp://10.0.0.5/live", "admin", "Secret-1", ENetworkTransport::Udp, ""},
                 {"", "http://10.0.0.6/video.mjpg", "", "", ENetworkTransport::Tcp, ""}});
    return config;
}

// Every text of the page that is not the masked password field.
std::vector<QString> ShownTexts(const CNetworkCamerasPage& page) {
    std::vector<QString> texts;
    for (int row = 0; row < page.m_pList->count(); ++row) {
        texts.push_back(page.m_pList->item(row)->text());
    }
    for (const QLineEdit* edit : {page.m_pName, page.m_pUrl, page.m_pUser}) {
        texts.push_back(edit->text());
    }
    texts.push_back(page.m_pPassword->displayText());
    texts.push_back(page.m_pUrlProblem->text());
    return texts;
}

TEST(NetworkCamerasPage, ShowsTheListInOrderWithTheCurrentCameraInTheFields) {
    CNetworkCamerasPage page(nullptr, g_clock);
    page.Load(TwoCameras());
    ASSERT_EQ(page.m_pList->count(), 2);
    EXPECT_EQ(page.m_pList->item(0)->text(), QStringLiteral("Porch \u2014 rtsp://10.0.0.5/live"));
    EXPECT_EQ(page.m_pList->item(1)->text(), QStringLiteral("http://10.0.0.6/video.mjpg"));
    EXPECT_EQ(page.m_pList->currentRow(), 0);
    EXPECT_EQ(page.m_pUser->text(), QStringLiteral("admin"));
    EXPECT_EQ(page.m_pPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page.m_pTransport->currentText(), QStringLiteral("UDP"));
    EXPECT_TRUE(page.m_pTransport->isEnabled());
    EXPECT_FALSE(page.m_pUp->isEnabled());
    EXPECT_TRUE(page.m_pDown->isEnabled());
    for (const QString& text : ShownTexts(page)) {
        EXPECT_FALSE(text.contains(QStringLiteral("Secret-1"))) << text.toStdString();
    }
    // The transport is an RTSP setting: an HTTP camera has none to choose.
    page.m_pList->setCurrentRow(1);
    EXPECT_FALSE(page.m_pTransport->isEnabled());
    EXPECT_TRUE(page.m_pUser->text().isEmpty());
}

TEST(NetworkCamerasPage, AddEditMoveAndRemoveSaveAsNumberedEntries) {
    CNetworkCamerasPage page(nullptr, g_clock);
    CAppConfig config = TwoCameras();
    page.Load(config);
    page.m_pAdd->click();
    ASSERT_EQ(page.m_pList->currentRow(), 2);
    QTest::keyClicks(page.m_pName, QStringLiteral("Garage"));
    page.m_pUrl->clear();
    QTest::keyClicks(page.m_pUrl, QStringLiteral("rtsp://cam:pa%40ss@10.0.0.9/h264"));
    QTest::keyClick(page.m_pUrl, Qt::Key_Return);
    // The login typed into the URL went into the fields.
    EXPECT_EQ(page.m_pUrl->text(), QStringLiteral("rtsp://10.0.0.9/h264"));
    EXPECT_EQ(page.m_pUser->text(), QStringLiteral("cam"));
    EXPECT_EQ(page.m_pPassword->text(), QStringLiteral("pa@ss"));
    EXPECT_EQ(page.m_pList->item(2)->text(), QStringLiteral("Garage \u2014 rtsp://10.0.0.9/h264"));
    for (const QString& text : ShownTexts(page)) {
        EXPECT_FALSE(text.contains(QStringLiteral("pa@ss")) ||
                     text.contains(QStringLiteral("pa%40ss")))
            << text.toStdString();
    }
    page.m_pUp->click();
    EXPECT_EQ(page.m_pList->currentRow(), 1);
    page.m_pList->setCurrentRow(2);
    page.m_pRemove->click(); // the HTTP camera, now third
    EXPECT_EQ(page.m_pList->count(), 2);

    config.Set(SourcesSection, "note", "kept");
    page.Save(config);
    const std::vector<CNetworkSource> saved = ReadNetworkSources(config);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].strName, "Porch");
    EXPECT_EQ(saved[1], (CNetworkSource{"Garage", "rtsp://10.0.0.9/h264", "cam", "pa@ss",
                                        ENetworkTransport::Tcp, ""}));
    EXPECT_FALSE(config.Has(SourcesSection, "url3"));
    EXPECT_EQ(config.Get(SourcesSection, "note"), "kept");
}

TEST(NetworkCamerasPage, AUrlThatIsNoCameraIsPointedOut) {
    CNetworkCamerasPage page(nullptr, g_clock);
    page.Load(CAppConfig());
    EXPECT_FALSE(page.m_pUrl->isEnabled());
    EXPECT_FALSE(page.m_pRemove->isEnabled());
    page.m_pAdd->click();
    EXPECT_FALSE(page.m_pUrlProblem->text().isEmpty()); // "rtsp://" names no host yet
    QTest::keyClicks(page.m_pUrl, QStringLiteral("cam/live"));
    EXPECT_TRUE(page.m_pUrlProblem->text().isEmpty());
    page.m_pUrl->setText(QStringLiteral("file:///etc/passwd"));
    QTest::keyClick(page.m_pUrl, Qt::Key_End);
    QTest::keyClicks(page.m_pUrl, QStringLiteral("x"));
    EXPECT_FALSE(page.m_pUrlProblem->text().isEmpty());
}

} // namespace

namespace {

// Waits until the page's test has answered.
bool WaitForAnswer(const CNetworkCamerasPage& page) {
    constexpr int WaitMs = 15000;
    return QTest::qWaitFor([&] { return page.m_pTest->isEnabled(); }, WaitMs);
}

} // namespace

// Test opens the current camera off the UI thread and says what it sends, or why it sent
// nothing; the camera's own certificate is a field of its own (for https only), kept in the
// file; a hint never widens the page.
TEST(NetworkCamerasPage, TestSaysWhatTheCameraSendsAndHintsKeepTheWidth) {
    CCameraServer server("mjpeg_server.py", "");
    ASSERT_TRUE(WriteTestPictures(server.Folder(), 640, 360, 2));
    server.Start();
    OMBRELIX_REQUIRE_CAMERA_SERVER(server);
    CAppConfig config;
    WriteNetworkSources(
        config, {{"Yard", server.Url("/stream.mjpg"), "", "", ENetworkTransport::Tcp, ""},
                 {"Gone", "http://127.0.0.1:9/none.mjpg", "", "", ENetworkTransport::Tcp, ""},
                 {"Secure", "https://10.0.0.7/video.mjpg", "", "", ENetworkTransport::Tcp,
                  "/etc/cam.pem"}});
    CNetworkCamerasPage page(nullptr, g_clock);
    page.Load(config);
    page.show();
    const int width = page.sizeHint().width();

    page.m_pTest->click();
    EXPECT_FALSE(page.m_pTest->isEnabled()) << "one test at a time";
    ASSERT_TRUE(WaitForAnswer(page));
    EXPECT_EQ(page.m_pTestAnswer->text(), QStringLiteral("Works: mjpeg, 640 x 360"));
    EXPECT_FALSE(page.m_pCaFile->isEnabled()) << "http has no certificate";

    page.m_pList->setCurrentRow(1);
    EXPECT_TRUE(page.m_pTestAnswer->text().isEmpty());
    page.m_pTest->click();
    ASSERT_TRUE(WaitForAnswer(page));
    EXPECT_TRUE(page.m_pTestAnswer->text().startsWith(QStringLiteral("No picture: ")))
        << page.m_pTestAnswer->text().toStdString();

    page.m_pList->setCurrentRow(2);
    EXPECT_TRUE(page.m_pCaFile->isEnabled());
    EXPECT_EQ(page.m_pCaFile->text(), QStringLiteral("/etc/cam.pem"));
    page.m_pCaFile->setText(QStringLiteral("/etc/other.pem"));
    emit page.m_pCaFile->textEdited(page.m_pCaFile->text());
    CAppConfig saved;
    page.Save(saved);
    EXPECT_EQ(saved.Get(SourcesSection, "cafile3"), "/etc/other.pem");

    page.m_pUrl->setText(QStringLiteral("ftp://10.0.0.7/a rather long address that is no camera"));
    emit page.m_pUrl->textEdited(page.m_pUrl->text());
    EXPECT_FALSE(page.m_pUrlProblem->text().isEmpty());
    EXPECT_EQ(page.sizeHint().width(), width);
}

// A sub-stream is the camera's second URL (sub<N>): a login typed into it fills the empty
// login fields, one that opens nothing is pointed out, and Test checks both streams.
TEST(NetworkCamerasPage, ASubStreamIsSavedBesideItsCameraAndTestedWithIt) {
    CCameraServer server("rtsp_server.py", "h264");
    ASSERT_TRUE(WriteTestPictures(server.Folder(), 640, 360, 2));
    server.ServeTwoStreams("640x360", "320x180");
    server.Start();
    OMBRELIX_REQUIRE_CAMERA_SERVER(server);
    CAppConfig config;
    WriteNetworkSources(config,
                        {{"Yard", server.Url("/main"), "", "", ENetworkTransport::Tcp, ""}});
    CNetworkCamerasPage page(nullptr, g_clock);
    page.Load(config);
    EXPECT_TRUE(page.m_pSubUrl->text().isEmpty());
    QTest::keyClicks(page.m_pSubUrl, QStringLiteral("sub"));
    EXPECT_TRUE(page.m_pUrlProblem->text().contains(QStringLiteral("sub-stream")))
        << page.m_pUrlProblem->text().toStdString();
    const QString sub = QString::fromStdString(server.Url("/sub"));
    page.m_pSubUrl->clear();
    QTest::keyClicks(page.m_pSubUrl, QString(sub).replace(QStringLiteral("rtsp://"),
                                                          QStringLiteral("rtsp://viewer:pw@")));
    QTest::keyClick(page.m_pSubUrl, Qt::Key_Return);
    EXPECT_EQ(page.m_pSubUrl->text(), sub);
    EXPECT_EQ(page.m_pUser->text(), QStringLiteral("viewer"));
    EXPECT_EQ(page.m_pPassword->text(), QStringLiteral("pw"));
    EXPECT_TRUE(page.m_pUrlProblem->text().isEmpty());

    page.m_pTest->click();
    ASSERT_TRUE(WaitForAnswer(page));
    EXPECT_EQ(page.m_pTestAnswer->text(),
              QStringLiteral("Works: h264, 640 x 360; sub-stream h264, 320 x 180"));
    page.Save(config);
    EXPECT_EQ(config.Get(SourcesSection, "sub1"), sub.toStdString());
    EXPECT_EQ(ReadNetworkSources(config)[0].strSubUrl, sub.toStdString());
}

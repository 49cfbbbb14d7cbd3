#include "app/NetworkCamerasPage.h"

#include "platform/AppConfig.h"
#include "platform/SystemClock.h"
#include "tests/QtChild.h"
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
    for (int row = 0; row < Child<QListWidget>(page, "list")->count(); ++row) {
        texts.push_back(Child<QListWidget>(page, "list")->item(row)->text());
    }
    for (const QLineEdit* edit : {Child<QLineEdit>(page, "name"), Child<QLineEdit>(page, "url"),
                                  Child<QLineEdit>(page, "user")}) {
        texts.push_back(edit->text());
    }
    texts.push_back(Child<QLineEdit>(page, "password")->displayText());
    texts.push_back(Child<QLabel>(page, "urlProblem")->text());
    return texts;
}

TEST(NetworkCamerasPage, ShowsTheListInOrderWithTheCurrentCameraInTheFields) {
    CNetworkCamerasPage page(nullptr, g_clock);
    page.Load(TwoCameras());
    ASSERT_EQ(Child<QListWidget>(page, "list")->count(), 2);
    EXPECT_EQ(Child<QListWidget>(page, "list")->item(0)->text(),
              QStringLiteral("Porch \u2014 rtsp://10.0.0.5/live"));
    EXPECT_EQ(Child<QListWidget>(page, "list")->item(1)->text(),
              QStringLiteral("http://10.0.0.6/video.mjpg"));
    EXPECT_EQ(Child<QListWidget>(page, "list")->currentRow(), 0);
    EXPECT_EQ(Child<QLineEdit>(page, "user")->text(), QStringLiteral("admin"));
    EXPECT_EQ(Child<QLineEdit>(page, "password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Child<QComboBox>(page, "transport")->currentText(), QStringLiteral("UDP"));
    EXPECT_TRUE(Child<QComboBox>(page, "transport")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(page, "up")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(page, "down")->isEnabled());
    for (const QString& text : ShownTexts(page)) {
        EXPECT_FALSE(text.contains(QStringLiteral("Secret-1"))) << text.toStdString();
    }
    // The transport is an RTSP setting: an HTTP camera has none to choose.
    Child<QListWidget>(page, "list")->setCurrentRow(1);
    EXPECT_FALSE(Child<QComboBox>(page, "transport")->isEnabled());
    EXPECT_TRUE(Child<QLineEdit>(page, "user")->text().isEmpty());
}

TEST(NetworkCamerasPage, AddEditMoveAndRemoveSaveAsNumberedEntries) {
    CNetworkCamerasPage page(nullptr, g_clock);
    CAppConfig config = TwoCameras();
    page.Load(config);
    Child<QPushButton>(page, "add")->click();
    ASSERT_EQ(Child<QListWidget>(page, "list")->currentRow(), 2);
    QTest::keyClicks(Child<QLineEdit>(page, "name"), QStringLiteral("Garage"));
    Child<QLineEdit>(page, "url")->clear();
    QTest::keyClicks(Child<QLineEdit>(page, "url"),
                     QStringLiteral("rtsp://cam:pa%40ss@10.0.0.9/h264"));
    QTest::keyClick(Child<QLineEdit>(page, "url"), Qt::Key_Return);
    // The login typed into the URL went into the fields.
    EXPECT_EQ(Child<QLineEdit>(page, "url")->text(), QStringLiteral("rtsp://10.0.0.9/h264"));
    EXPECT_EQ(Child<QLineEdit>(page, "user")->text(), QStringLiteral("cam"));
    EXPECT_EQ(Child<QLineEdit>(page, "password")->text(), QStringLiteral("pa@ss"));
    EXPECT_EQ(Child<QListWidget>(page, "list")->item(2)->text(),
              QStringLiteral("Garage \u2014 rtsp://10.0.0.9/h264"));
    for (const QString& text : ShownTexts(page)) {
        EXPECT_FALSE(text.contains(QStringLiteral("pa@ss")) ||
                     text.contains(QStringLiteral("pa%40ss")))
            << text.toStdString();
    }
    Child<QPushButton>(page, "up")->click();
    EXPECT_EQ(Child<QListWidget>(page, "list")->currentRow(), 1);
    Child<QListWidget>(page, "list")->setCurrentRow(2);
    Child<QPushButton>(page, "remove")->click(); // the HTTP camera, now third
    EXPECT_EQ(Child<QListWidget>(page, "list")->count(), 2);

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
    EXPECT_FALSE(Child<QLineEdit>(page, "url")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(page, "remove")->isEnabled());
    Child<QPushButton>(page, "add")->click();
    EXPECT_FALSE(
        Child<QLabel>(page, "urlProblem")->text().isEmpty()); // "rtsp://" names no host yet
    QTest::keyClicks(Child<QLineEdit>(page, "url"), QStringLiteral("cam/live"));
    EXPECT_TRUE(Child<QLabel>(page, "urlProblem")->text().isEmpty());
    Child<QLineEdit>(page, "url")->setText(QStringLiteral("file:///etc/passwd"));
    QTest::keyClick(Child<QLineEdit>(page, "url"), Qt::Key_End);
    QTest::keyClicks(Child<QLineEdit>(page, "url"), QStringLiteral("x"));
    EXPECT_FALSE(Child<QLabel>(page, "urlProblem")->text().isEmpty());
}

} // namespace

namespace {

// Waits until the page's test has answered.
bool WaitForAnswer(const CNetworkCamerasPage& page) {
    constexpr int WaitMs = 15000;
    return QTest::qWaitFor([&] { return Child<QPushButton>(page, "test")->isEnabled(); }, WaitMs);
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

    Child<QPushButton>(page, "test")->click();
    EXPECT_FALSE(Child<QPushButton>(page, "test")->isEnabled()) << "one test at a time";
    ASSERT_TRUE(WaitForAnswer(page));
    EXPECT_EQ(Child<QLabel>(page, "testAnswer")->text(), QStringLiteral("Works: mjpeg, 640 x 360"));
    EXPECT_FALSE(Child<QLineEdit>(page, "caFile")->isEnabled()) << "http has no certificate";

    Child<QListWidget>(page, "list")->setCurrentRow(1);
    EXPECT_TRUE(Child<QLabel>(page, "testAnswer")->text().isEmpty());
    Child<QPushButton>(page, "test")->click();
    ASSERT_TRUE(WaitForAnswer(page));
    EXPECT_TRUE(
        Child<QLabel>(page, "testAnswer")->text().startsWith(QStringLiteral("No picture: ")))
        << Child<QLabel>(page, "testAnswer")->text().toStdString();

    Child<QListWidget>(page, "list")->setCurrentRow(2);
    EXPECT_TRUE(Child<QLineEdit>(page, "caFile")->isEnabled());
    EXPECT_EQ(Child<QLineEdit>(page, "caFile")->text(), QStringLiteral("/etc/cam.pem"));
    Child<QLineEdit>(page, "caFile")->setText(QStringLiteral("/etc/other.pem"));
    emit Child<QLineEdit>(page, "caFile")->textEdited(Child<QLineEdit>(page, "caFile")->text());
    CAppConfig saved;
    page.Save(saved);
    EXPECT_EQ(saved.Get(SourcesSection, "cafile3"), "/etc/other.pem");

    Child<QLineEdit>(page, "url")
        ->setText(QStringLiteral("ftp://10.0.0.7/a rather long address that is no camera"));
    emit Child<QLineEdit>(page, "url")->textEdited(Child<QLineEdit>(page, "url")->text());
    EXPECT_FALSE(Child<QLabel>(page, "urlProblem")->text().isEmpty());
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
    EXPECT_TRUE(Child<QLineEdit>(page, "subUrl")->text().isEmpty());
    QTest::keyClicks(Child<QLineEdit>(page, "subUrl"), QStringLiteral("sub"));
    EXPECT_TRUE(Child<QLabel>(page, "urlProblem")->text().contains(QStringLiteral("sub-stream")))
        << Child<QLabel>(page, "urlProblem")->text().toStdString();
    const QString sub = QString::fromStdString(server.Url("/sub"));
    Child<QLineEdit>(page, "subUrl")->clear();
    QTest::keyClicks(
        Child<QLineEdit>(page, "subUrl"),
        QString(sub).replace(QStringLiteral("rtsp://"), QStringLiteral("rtsp://viewer:pw@")));
    QTest::keyClick(Child<QLineEdit>(page, "subUrl"), Qt::Key_Return);
    EXPECT_EQ(Child<QLineEdit>(page, "subUrl")->text(), sub);
    EXPECT_EQ(Child<QLineEdit>(page, "user")->text(), QStringLiteral("viewer"));
    EXPECT_EQ(Child<QLineEdit>(page, "password")->text(), QStringLiteral("pw"));
    EXPECT_TRUE(Child<QLabel>(page, "urlProblem")->text().isEmpty());

    Child<QPushButton>(page, "test")->click();
    ASSERT_TRUE(WaitForAnswer(page));
    EXPECT_EQ(Child<QLabel>(page, "testAnswer")->text(),
              QStringLiteral("Works: h264, 640 x 360; sub-stream h264, 320 x 180"));
    page.Save(config);
    EXPECT_EQ(config.Get(SourcesSection, "sub1"), sub.toStdString());
    EXPECT_EQ(ReadNetworkSources(config)[0].strSubUrl, sub.toStdString());
}

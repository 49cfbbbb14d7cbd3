#include "app/AboutDlg.h"
#include "app/SplashWnd.h"
#include "tests/platform/RecordingPlatform.h"
#include "tests/platform/ScopedEnvironment.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

void Send(QWidget& widget, QEvent::Type type, QPoint point) {
    QMouseEvent event(type, QPointF(point), QPointF(widget.mapToGlobal(point)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// A main frame whose client area is 800 x 600 pixels, with a splash over it.
class SplashTest : public ::testing::Test {
protected:
    SplashTest() {
        auto* client = new QWidget(&m_mainFrame);
        m_mainFrame.setCentralWidget(client);
        m_mainFrame.resize(800, 600);
        m_mainFrame.show();
        client->setGeometry(0, 0, 800, 600);
        m_splash = new CSplashWnd(&m_mainFrame, &m_bSplashShown, m_platform);
        m_splash->Create();
        m_bSplashShown = 1;
    }

    CPrivateDesktop m_desktop;
    CRecordingPlatform m_platform;
    QMainWindow m_mainFrame;
    int m_bSplashShown = 0;
    CSplashWnd* m_splash = nullptr;
};

TEST_F(SplashTest, CoversTheClientAreaWithTheRedRamp) {
    EXPECT_EQ(m_splash->geometry(), QRect(25, 95, 750, 450));
    ASSERT_EQ(m_splash->Width(), 750);
    const QImage& picture = m_splash->Picture();
    EXPECT_EQ(picture.size(), QSize(750, 450));
    EXPECT_EQ(picture.pixel(749, 440), qRgb(254, 0, 0));
    EXPECT_EQ(picture.pixel(375, 440), qRgb(127, 0, 0));
    EXPECT_EQ(picture.pixel(0, 440), qRgb(0, 0, 0));
    EXPECT_TRUE(m_splash->isVisible());
    if (qEnvironmentVariableIsSet("OMBRELIX_SPLASH_PNG")) {
        picture.save(qEnvironmentVariable("OMBRELIX_SPLASH_PNG"));
    }
}

TEST_F(SplashTest, OnlyTheContinueLinkDismissesAndItsRightEdgeIsOutside) {
    EXPECT_EQ(QWidget::mouseGrabber(), m_splash);
    Send(*m_splash, QEvent::MouseButtonPress, {230, 280});
    EXPECT_EQ(m_bSplashShown, 1);
    EXPECT_TRUE(m_splash->isVisible());

    Send(*m_splash, QEvent::MouseButtonPress, {10, 275});
    EXPECT_EQ(m_bSplashShown, 0);
    EXPECT_FALSE(m_splash->isVisible());
    EXPECT_TRUE(m_platform.m_aCalls.empty());
    EXPECT_NE(QWidget::mouseGrabber(), m_splash);
}

TEST_F(SplashTest, EscapeAndEnterDismissLikeContinue) {
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        auto* splash = new CSplashWnd(&m_mainFrame, &m_bSplashShown, m_platform);
        splash->Create();
        m_bSplashShown = 1;
        QTest::keyClick(splash, Qt::Key_A); // other keys leave it up
        EXPECT_EQ(m_bSplashShown, 1) << key;
        QTest::keyClick(splash, key);
        EXPECT_EQ(m_bSplashShown, 0) << key;
        EXPECT_FALSE(splash->isVisible()) << key;
        EXPECT_NE(QWidget::mouseGrabber(), splash) << key;
        EXPECT_TRUE(m_platform.m_aCalls.empty());
    }
}

TEST_F(SplashTest, OnASmallClientAreaEveryLinkStaysOnTheSplash) {
    // What a screen of 800 x 600 pixels leaves at a scale factor of two.
    m_splash->hide();
    m_mainFrame.resize(400, 300);
    m_mainFrame.centralWidget()->setGeometry(0, 0, 400, 300);
    auto* splash = new CSplashWnd(&m_mainFrame, &m_bSplashShown, m_platform);
    splash->Create();
    m_bSplashShown = 1;
    ASSERT_EQ(splash->geometry(), QRect(25, 95, 350, 150));
    const QRect onScreen(splash->mapToGlobal(QPoint(0, 0)), splash->size());
    for (const CSplashRect& link :
         {CSplashWnd::MailRect, CSplashWnd::WebRect, CSplashWnd::ContinueRect}) {
        const QRect shown = splash->LinkOnScreen(link);
        EXPECT_TRUE(onScreen.contains(shown)) << link.m_nLeft << "," << link.m_nTop;
        EXPECT_FALSE(shown.isEmpty());
    }
    // The continue link where it is shown dismisses the splash.
    const QRect link = splash->LinkOnScreen(CSplashWnd::ContinueRect);
    Send(*splash, QEvent::MouseButtonPress, splash->mapFromGlobal(link.center()));
    EXPECT_EQ(m_bSplashShown, 0);
    EXPECT_FALSE(splash->isVisible());
}

TEST_F(SplashTest, AModalDialogGetsTheClicksAndTheSplashTakesThemBackAfterIt) {
    ASSERT_EQ(QWidget::mouseGrabber(), m_splash);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ombrelix"), QStringLiteral("?"),
                    QMessageBox::Ok, &m_mainFrame);
    QWidget* grabberWhileUp = m_splash;
    QTimer::singleShot(100, &box, [&] {
        grabberWhileUp = QWidget::mouseGrabber();
        // Through the window, as the platform delivers a click, so a grab would divert it.
        QAbstractButton* ok = box.button(QMessageBox::Ok);
        QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {},
                          ok->mapTo(&box, ok->rect().center()));
    });
    QTimer::singleShot(2000, &box, &QMessageBox::reject); // the click did not arrive
    box.exec();
    EXPECT_EQ(grabberWhileUp, nullptr);
    EXPECT_EQ(box.clickedButton(), box.button(QMessageBox::Ok));
    EXPECT_EQ(QWidget::mouseGrabber(), m_splash);
}

TEST_F(SplashTest, LinksShowTheHandAndStartTheMailAndWebPrograms) {
    Send(*m_splash, QEvent::MouseMove, {100, 240});
    EXPECT_EQ(m_splash->cursor().shape(), Qt::BitmapCursor);
    Send(*m_splash, QEvent::MouseMove, {5, 5});
    EXPECT_EQ(m_splash->cursor().shape(), Qt::ArrowCursor);

    const std::string mailer = m_desktop.AddHandler("x-scheme-handler/mailto", "mailer", "@ %u");
    const std::string browser = m_desktop.AddHandler("text/html", "browser", "@ %u");
    Send(*m_splash, QEvent::MouseButtonPress, {436, 215});
    Send(*m_splash, QEvent::MouseButtonPress, {294, 254});
    Send(*m_splash, QEvent::MouseButtonPress, {650, 220});
    ASSERT_EQ(m_platform.m_aCalls.size(), 2u);
    EXPECT_EQ(m_platform.m_aCalls[0],
              std::make_pair(mailer, std::string("mailto:") + MakerMailAddress));
    EXPECT_EQ(m_platform.m_aCalls[1], std::make_pair(browser, std::string(MakerWebAddress)));
    EXPECT_EQ(m_bSplashShown, 1);
}

TEST(SplashLogo, SkipsNearWhitePixelsAndUsesTheTopLeftPart) {
    QImage logo(256, 197, QImage::Format_RGB32);
    logo.fill(qRgb(255, 255, 255));
    logo.setPixel(0, 0, qRgb(201, 201, 201));
    logo.setPixel(1, 0, qRgb(200, 255, 255));
    logo.setPixel(239, 175, qRgb(10, 20, 30));
    logo.setPixel(240, 0, qRgb(0, 0, 0));
    logo.setPixel(0, 176, qRgb(0, 0, 0));
    QImage picture(400, 300, QImage::Format_RGB32);
    const QRgb background = qRgb(1, 2, 3);
    picture.fill(background);

    CSplashWnd::DrawLogo(picture, logo);
    EXPECT_EQ(picture.pixel(20, 20), background);
    EXPECT_EQ(picture.pixel(21, 20), qRgb(200, 255, 255));
    EXPECT_EQ(picture.pixel(259, 195), qRgb(10, 20, 30));
    EXPECT_EQ(picture.pixel(260, 20), background);
    EXPECT_EQ(picture.pixel(20, 196), background);
}

} // namespace

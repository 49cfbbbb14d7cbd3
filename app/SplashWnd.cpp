#include "app/SplashWnd.h"

#include "app/AboutDlg.h"
#include "app/Installer.h"
#include "platform/MailClient.h"
#include "platform/Platform.h"
#include "settings_ui/AppStrings.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int SplashId = 9999;
constexpr int MarginX = 25;
constexpr int MarginTop = 95;
constexpr int MarginBottom = 55;
constexpr int LogoOffset = 20;
constexpr int LogoUsedWidth = 240;
constexpr int LogoUsedHeight = 176;
constexpr int NearWhite = 200;
constexpr int HandHotX = 6;
constexpr int HandHotY = 0;
// The picture's texts and links need this much room; a smaller splash (a small screen, a
// large scale factor) shows the picture scaled down, so every link stays on the screen.
constexpr int ContentWidth = 660;
constexpr int ContentHeight = 305;

// The main window's client area: all of it below the menu bar (tool and status bars
// included, as the splash covers them too).
QRect ClientArea(const QMainWindow* pMainFrame) {
    const QWidget* menu = pMainFrame->menuWidget();
    const int top = menu && !menu->isHidden() ? menu->geometry().bottom() + 1 : 0;
    return QRect(0, top, pMainFrame->width(), pMainFrame->height() - top);
}

// "Roman", weight 900, with a serif face in its place where it is not installed. The
// width is the average character width, reached by stretching the face.
QFont SplashFont(int height, int width, bool underline) {
    QFont font;
    font.setFamilies({QStringLiteral("Roman"), QStringLiteral("DejaVu Serif"),
                      QStringLiteral("Liberation Serif"), QStringLiteral("serif")});
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(height);
    font.setWeight(QFont::Black);
    font.setUnderline(underline);
    const int natural = QFontMetrics(font).averageCharWidth();
    if (natural > 0) {
        font.setStretch(std::clamp(width * 100 / natural, 1, 4000));
    }
    return font;
}

struct SplashText {
    const char* m_pszText;
    int m_nFont; // 0 = F32, 1 = F14, 2 = F10, 3 = F10U
    int m_x;
    int m_y;
    QColor m_colour;
};

} // namespace

CSplashWnd::CSplashWnd(QMainWindow* pMainFrame, int* pbSplashShown, const IPlatform& platform)
    : QWidget(pMainFrame), m_pMainFrame(pMainFrame), m_pbSplashShown(pbSplashShown),
      m_platform(platform) {
    setObjectName(QString::fromLatin1(AppTitle));
    setProperty("childId", SplashId);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    hide();
    pMainFrame->installEventFilter(this);
}

void CSplashWnd::Create() {
    InitInstallResources();
    const QRect client = ClientArea(m_pMainFrame);
    setGeometry(client.x() + MarginX, client.y() + MarginTop,
                std::max(1, client.width() - 2 * MarginX),
                std::max(1, client.height() - MarginTop - MarginBottom));
    raise(); // over the tool bar and the camera windows
    show();
    m_pPrevFocus = QApplication::focusWidget();
    setFocus();
    m_cx = this->width();
    m_cy = this->height();
    m_dScale = std::min({1.0, double(m_cx) / ContentWidth, double(m_cy) / ContentHeight});
    DrawPicture();
    update();
}

void CSplashWnd::DrawRamp(QImage& picture) {
    const int cx = picture.width();
    for (int x = 0; x < cx; ++x) {
        const QRgb colour = qRgb(x * 255 / cx, 0, 0);
        for (int y = 0; y < picture.height(); ++y) {
            picture.setPixel(x, y, colour);
        }
    }
}

void CSplashWnd::DrawLogo(QImage& picture, const QImage& logo) {
    const QImage source = logo.convertToFormat(QImage::Format_RGB32);
    const int usedWidth = std::min(LogoUsedWidth, source.width());
    const int usedHeight = std::min(LogoUsedHeight, source.height());
    for (int x = 0; x < usedWidth; ++x) {
        for (int y = 0; y < usedHeight; ++y) {
            const QRgb pixel = source.pixel(x, y);
            if (qRed(pixel) > NearWhite && qGreen(pixel) > NearWhite && qBlue(pixel) > NearWhite) {
                continue;
            }
            if (picture.valid(x + LogoOffset, y + LogoOffset)) {
                picture.setPixel(x + LogoOffset, y + LogoOffset, pixel);
            }
        }
    }
}

void CSplashWnd::DrawPicture() {
    m_bmpPicture = QImage(int(std::ceil(m_cx / m_dScale)), int(std::ceil(m_cy / m_dScale)),
                          QImage::Format_RGB32);
    DrawRamp(m_bmpPicture);
    const QImage logo(QStringLiteral(":/res/bitmap139.bmp"));
    if (!logo.isNull()) {
        DrawLogo(m_bmpPicture, logo);
    }

    const QFont fonts[] = {SplashFont(32, 32, false), SplashFont(14, 14, false),
                           SplashFont(10, 10, false), SplashFont(10, 10, true)};
    const QColor green(0, 255, 0);
    const QColor teal(0, 128, 128);
    const QColor cyan(0, 255, 255);
    const SplashText texts[] = {
        {"OMBRELIX", 0, 200, 35, green},
        {"WebCam + Web Security System", 2, 200, 90, green},
        {"Watch, store and upload motion.", 1, 200, 110, cyan},
        {"(C) the Ombrelix developers.", 1, 200, 130, cyan},
        {"For additional information, please contact:", 2, 10, 215, teal},
        {MakerMailAddress, 3, 435, 215, cyan},
        {"Or visit", 2, 10, 235, teal},
        {MakerWebAddress, 3, 95, 235, cyan},
        {"Check for newer versions of Ombrelix to download.", 2, 10, 255, teal},
        {"Click here to continue", 3, 10, 275, cyan},
    };
    QPainter painter(&m_bmpPicture);
    painter.setBackgroundMode(Qt::TransparentMode);
    for (const SplashText& text : texts) {
        const QFont& font = fonts[text.m_nFont];
        painter.setFont(font);
        // (x, y) is the top of the text, as the platform's text output places it.
        const int baseline = text.m_y + QFontMetrics(font).ascent();
        const int shift = text.m_nFont == 0 ? 2 : 1;
        const QString line = QString::fromLatin1(text.m_pszText);
        painter.setPen(Qt::black);
        painter.drawText(text.m_x, baseline, line);
        painter.setPen(text.m_colour);
        painter.drawText(text.m_x + shift, baseline + shift, line);
    }
}

void CSplashWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(
        QRectF(0, 0, m_bmpPicture.width() * m_dScale, m_bmpPicture.height() * m_dScale),
        m_bmpPicture);
}

QPoint CSplashWnd::PicturePoint(const QPointF& position) const {
    return (position / m_dScale).toPoint();
}

QRect CSplashWnd::LinkOnScreen(const CSplashRect& link) const {
    const QRectF scaled(link.m_nLeft * m_dScale, link.m_nTop * m_dScale,
                        (link.m_nRight - link.m_nLeft) * m_dScale,
                        (link.m_nBottom - link.m_nTop) * m_dScale);
    return QRect(mapToGlobal(scaled.topLeft().toPoint()), scaled.size().toSize());
}

void CSplashWnd::keyPressEvent(QKeyEvent* event) {
    // The keyboard's way to "Click here to continue".
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        Dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CSplashWnd::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = PicturePoint(event->position());
    const bool overLink = m_rcMail.Contains(point.x(), point.y()) ||
                          m_rcWeb.Contains(point.x(), point.y()) ||
                          m_rcContinue.Contains(point.x(), point.y());
    if (overLink != m_bHandCursor) {
        m_bHandCursor = overLink;
        if (overLink) {
            setCursor(QCursor(QPixmap(QStringLiteral(":/res/cursor144.xpm")), HandHotX, HandHotY));
        } else {
            setCursor(Qt::ArrowCursor);
        }
    }
    QWidget::mouseMoveEvent(event);
}

void CSplashWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint point = PicturePoint(event->position());
        if (m_rcContinue.Contains(point.x(), point.y())) {
            Dismiss();
        }
        if (m_rcMail.Contains(point.x(), point.y())) {
            LaunchMailClient(m_platform, std::string("mailto:") + MakerMailAddress);
        }
        if (m_rcWeb.Contains(point.x(), point.y())) {
            OpenWebPage(m_platform, MakerWebAddress);
        }
    }
    QWidget::mousePressEvent(event);
}

void CSplashWnd::Dismiss() {
    if (m_pbSplashShown != nullptr) {
        *m_pbSplashShown = 0;
    }
    m_bDismissed = true;
    releaseMouse();
    if (m_pPrevFocus != nullptr) {
        m_pPrevFocus->setFocus();
    } else if (m_pMainFrame != nullptr) {
        m_pMainFrame->setFocus();
    }
    hide();
}

void CSplashWnd::OnMainFrameFocus() {
    // Never while a modal dialog is up: its buttons must get the clicks.
    if (!m_bDismissed && isVisible() && (m_pbSplashShown == nullptr || *m_pbSplashShown == 1) &&
        QApplication::activeModalWidget() == nullptr) {
        grabMouse();
    }
}

bool CSplashWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pMainFrame) {
        switch (event->type()) {
        case QEvent::WindowBlocked:
        case QEvent::WindowDeactivate:
            if (QWidget::mouseGrabber() == this) {
                releaseMouse();
            }
            break;
        case QEvent::WindowUnblocked:
        case QEvent::WindowActivate:
            OnMainFrameFocus();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CSplashWnd::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_bDismissed && window()->isVisible() && QApplication::activeModalWidget() == nullptr) {
        grabMouse();
    }
}

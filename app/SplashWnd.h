#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class IPlatform;
class QMainWindow;

// A link area of the splash: left <= x < right and top <= y < bottom.
struct CSplashRect {
    int m_nLeft;
    int m_nTop;
    int m_nRight;
    int m_nBottom;
    bool Contains(int x, int y) const {
        return m_nLeft <= x && x < m_nRight && m_nTop <= y && y < m_nBottom;
    }
};

// The start-up picture over the main frame's client area: a red ramp, the logo, the
// product name and three links (mail, web, "Click here to continue"). It keeps the mouse
// while it is up; "Click here to continue" hides it for the rest of the run.
class CSplashWnd : public QWidget {
public:
    // pbSplashShown is the main frame's m_bSplashShown; the splash clears it when dismissed.
    // platform starts the mail and web programs; it outlives the splash.
    CSplashWnd(QMainWindow* pMainFrame, int* pbSplashShown, const IPlatform& platform);

    // Places the splash over the main frame's client area, draws the picture, shows it
    // and takes the focus.
    void Create();
    // The main frame got the focus: while the splash is up it keeps the mouse.
    void OnMainFrameFocus();

    // The picture at its own scale (the window's size, or larger when it is shown scaled
    // down), and where a link of it lies on the screen.
    const QImage& Picture() const { return m_bmpPicture; }
    QRect LinkOnScreen(const CSplashRect& link) const;
    int Width() const { return m_cx; }
    int Height() const { return m_cy; }

    // The drawing steps, apart so they can be checked on their own.
    static void DrawRamp(QImage& picture);
    static void DrawLogo(QImage& picture, const QImage& logo);

    static constexpr CSplashRect MailRect{436, 215, 650, 235};
    static constexpr CSplashRect WebRect{95, 235, 295, 255};
    static constexpr CSplashRect ContinueRect{10, 275, 230, 295};

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Esc and Enter dismiss the splash like "Click here to continue".
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Follows the main frame's window: a modal dialog over it, or another window taking
    // the activation, gets the mouse back; coming back to the main frame takes it again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void DrawPicture();
    void Dismiss();
    // A window position in the picture's coordinates.
    QPoint PicturePoint(const QPointF& position) const;

    QMainWindow* m_pMainFrame;
    int* m_pbSplashShown;
    const IPlatform& m_platform;
    QPointer<QWidget> m_pPrevFocus;
    CSplashRect m_rcMail = MailRect;
    CSplashRect m_rcWeb = WebRect;
    CSplashRect m_rcContinue = ContinueRect;
    QImage m_bmpPicture;
    int m_cx = 0;
    int m_cy = 0;
    double m_dScale = 1.0; // picture to window
    bool m_bHandCursor = false;
    bool m_bDismissed = false;
};

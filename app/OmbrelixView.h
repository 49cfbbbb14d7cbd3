#pragma once

#include "app/CameraRun.h"
#include "app/FailureBoard.h"
#include "app/WindowMessages.h"
#include "camera/OmbrelixDoc.h"
#include "engine/ShownFrame.h"

#include <QWidget>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CChildFrame;
class CMainFrame;
class IClock;
class QPainter;

// Draws the selected window of a frame (bottom row first, packed rows, 16 or 24 bits)
// stretched over target with smooth scaling. The pixels are wrapped, not copied. Corners
// may come in any order and take any value; the part outside the frame is cut off, and a
// window with nothing of the frame inside it shows the whole frame. False when the frame
// cannot be drawn (no header, unknown depth, too large).
bool DrawCameraPicture(QPainter& painter, const QRect& target, const BITMAPINFOHEADER* pInfo,
                       const uint8_t* pBits, const CCameraSettings& settings);

// The overlay's font: 9 pixels high, as wide as high, bold, no antialiasing.
QFont OverlayFont();
// "hh:mm:ss - MM-DD-YYYY" of a local time.
QString OverlayText(const std::tm& local);
// The time overlay: green, transparent background, top-left corner at (0, 0).
void DrawTimeOverlay(QPainter& painter, const std::tm& local);
// The failures in progress: red lines under the time, oldest first, each wrapped to width
// (at most three lines, the last losing its start so the reason at its end shows).
void DrawFailureOverlay(QPainter& painter, const std::vector<std::string>& lines, int width);
// text broken into overlay lines no wider than width: at most maxLines, the last elided.
QStringList WrapOverlayText(const QString& text, int width, int maxLines);

// One camera window's view. The camera itself runs on its worker from the view's first
// activation on; the view repaints after each of the worker's ticks and shows the last
// processed frame with the time, so a covered, minimised or slow window changes nothing
// of what is watched or stored.
class COmbrelixView : public QWidget {
    Q_OBJECT
public:
    // clock (the time overlay) outlives the view.
    COmbrelixView(std::shared_ptr<COmbrelixDoc> pDocument, const IClock& clock,
                  QWidget* parent = nullptr);
    ~COmbrelixView() override;

    COmbrelixDoc* GetDocument() const { return m_pDocument.get(); }
    const std::shared_ptr<COmbrelixDoc>& SharedDocument() const { return m_pDocument; }
    // The window's message boxes and diagnostics.
    const CWindowMessages& Messages() const { return m_messages; }

    // The child frame was activated: the first time, the view takes its main frame and
    // child frame and starts the camera (unless the camera file is run already).
    void OnActivateFrame(bool bActivate, CChildFrame* pFrame);
    // The document's settings changed (the sheet's OK): the camera takes them as a whole
    // before its next tick.
    void SettingsChanged();

    // The running camera, shared by every window of the camera; null before the first
    // activation or when the camera file is run elsewhere.
    RunningCameraPtr Camera() const { return m_pRun ? m_pRun->Camera() : nullptr; }
    // Ticks the camera has run so far, the number of its last event, its last frame.
    int64_t TickCount() const { return m_pRun ? m_pRun->Camera()->TickCount() : 0; }
    int32_t Sequence() const { return m_pRun ? m_pRun->Camera()->Sequence() : 0; }
    ShownFramePtr LastFrame() const { return m_pRun ? m_pRun->Camera()->LastFrame() : nullptr; }
    bool Watching() const { return m_pRun != nullptr; }
    // A diagnostic of the camera, on the user-interface thread.
    void ShowDiagnostic(const CDiagnostic& diagnostic) { OnDiagnostic(diagnostic); }
    // The camera's failures in progress, as its overlay shows them.
    const CFailureBoard& Failures() const { return m_failures; }

signals:
    // A diagnostic of this camera reached the window (on the user-interface thread).
    void diagnosticReported(const CDiagnostic& diagnostic);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnDiagnostic(const CDiagnostic& diagnostic);

    const IClock& m_clock;
    CWindowMessages m_messages;
    std::shared_ptr<COmbrelixDoc> m_pDocument;
    CMainFrame* m_pMainFrame = nullptr;
    CChildFrame* m_pChildFrame = nullptr;
    CFailureBoard m_failures;
    std::shared_ptr<CCameraRun> m_pRun;
};

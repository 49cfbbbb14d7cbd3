#pragma once

#include "app/FailureBoard.h"
#include "app/MessageBox.h"
#include "camera/OmbrelixDoc.h"
#include "engine/CameraEngine.h"

#include <QTimer>
#include <QWidget>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CChildFrame;
class CMainFrame;
class QPainter;

// Draws the selected window of a frame (bottom row first, packed rows, 16 or 24 bits)
// stretched over target with smooth scaling. The pixels are wrapped, not copied. Corners
// may come in any order and take any value; the part outside the frame is cut off, and a
// window with nothing of the frame inside it shows the whole frame. False when the frame
// cannot be drawn (no header, unknown depth, too large).
bool DrawCameraPicture(QPainter& painter, const QRect& target, const BITMAPINFOHEADER* pInfo,
                       const uint8_t* pBits, const CCameraSettings& settings);

// The camera's name; an unsaved camera is numbered as its window title ("capture<N>").
std::string ViewCameraName(const COmbrelixDoc& doc);

// "hh:mm:ss - MM-DD-YYYY" of a local time.
QString OverlayText(const std::tm& local);
// The time overlay: green, transparent background, top-left corner at (0, 0).
void DrawTimeOverlay(QPainter& painter, const std::tm& local);
// The failures in progress: red lines under the time, oldest first.
void DrawFailureOverlay(QPainter& painter, const std::vector<std::string>& lines);

// One camera window's view: its timer makes it redraw every ViewTickMs, and every drawing
// runs one processing tick of its engine and shows the filtered frame with the time.
class COmbrelixView : public QWidget {
    Q_OBJECT
public:
    COmbrelixView(std::shared_ptr<COmbrelixDoc> pDocument, QWidget* parent = nullptr);
    ~COmbrelixView() override;

    COmbrelixDoc* GetDocument() const { return m_pDocument.get(); }
    const std::shared_ptr<COmbrelixDoc>& SharedDocument() const { return m_pDocument; }
    CCameraEngine& Engine() { return m_engine; }
    const CPlatform& Platform() const { return m_platform; }

    // The child frame was activated: the first time, the view takes its main frame and
    // child frame, starts its timer and sets up its FTP connection.
    void OnActivateFrame(bool bActivate, CChildFrame* pFrame);

    // Drawings (ticks) run so far.
    int TickCount() const { return m_nTicks; }
    bool TimerActive() const { return m_timer.isActive(); }
    // The camera's failures in progress, as its overlay shows them.
    const CFailureBoard& Failures() const { return m_failures; }

signals:
    // A diagnostic of this camera reached the window (on the user-interface thread).
    void diagnosticReported(const CDiagnostic& diagnostic);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnTimer();
    void OnDiagnostic(const CDiagnostic& diagnostic);
    // One processing tick; true when there is a frame to draw.
    bool RunTick();

    CWindowPlatform m_platform;
    std::shared_ptr<COmbrelixDoc> m_pDocument;
    CCameraEngine m_engine;
    CMainFrame* m_pMainFrame = nullptr;
    CChildFrame* m_pChildFrame = nullptr;
    QTimer m_timer;
    int m_nTicks = 0;
    CFailureBoard m_failures;
};

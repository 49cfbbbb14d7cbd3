#pragma once

#include <QMdiSubWindow>

class COmbrelixView;
class QToolButton;

// Outer rectangle of the first new camera window, in the client area of the main frame;
// each further one opens one step down and right of the one before.
constexpr int ChildFrameX = 0;
constexpr int ChildFrameY = 0;
constexpr int ChildFrameWidth = 320;
constexpr int ChildFrameHeight = 240;
constexpr int ChildFrameCascadeStep = 24;

// Gap between the Events button and the corner of the camera picture.
constexpr int EventsButtonMargin = 4;

// The frame of one camera window. Whatever placement the area would choose, a new camera
// window opens with an outer size of 320 x 240, the first at the top-left corner and each
// further one cascaded below and right of the one before, so none hides another. An
// Events button in the picture's bottom-right corner asks for the camera's event browser.
class CChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit CChildFrame(QWidget* parent = nullptr);

    COmbrelixView* GetActiveView() const { return m_pActiveView; }
    void SetActiveView(COmbrelixView* pView) { m_pActiveView = pView; }
    // Puts the frame at the creation rectangle of the index-th window of area (0: the
    // top-left corner), cascading back to the top when a window would leave the area.
    void PlaceCascaded(int index, const QSize& area);
    QToolButton* EventsButton() const { return m_pEventsButton; }

signals:
    // The Events button was clicked.
    void eventsRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    COmbrelixView* m_pActiveView = nullptr;
    QToolButton* m_pEventsButton;
};

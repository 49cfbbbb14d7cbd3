#pragma once

#include <QMdiSubWindow>

class COmbrelixView;
class QToolButton;

// Outer rectangle of every new camera window, in the client area of the main frame.
constexpr int ChildFrameX = 0;
constexpr int ChildFrameY = 0;
constexpr int ChildFrameWidth = 320;
constexpr int ChildFrameHeight = 240;

// Gap between the Events button and the corner of the camera picture.
constexpr int EventsButtonMargin = 4;

// The frame of one camera window. Whatever placement the area would choose, a new
// camera window opens at the top-left corner with an outer size of 320 x 240. An Events
// button in the picture's top-right corner asks for the camera's event browser.
class CChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit CChildFrame(QWidget* parent = nullptr);

    COmbrelixView* GetActiveView() const { return m_pActiveView; }
    void SetActiveView(COmbrelixView* pView) { m_pActiveView = pView; }
    // Puts the frame at its creation rectangle.
    void PlaceAtOrigin();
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

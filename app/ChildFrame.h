#pragma once

#include <QMdiSubWindow>

class COmbrelixView;

// Outer rectangle of every new camera window, in the client area of the main frame.
constexpr int ChildFrameX = 0;
constexpr int ChildFrameY = 0;
constexpr int ChildFrameWidth = 320;
constexpr int ChildFrameHeight = 240;

// The frame of one camera window. Whatever placement the area would choose, a new
// camera window opens at the top-left corner with an outer size of 320 x 240.
class CChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit CChildFrame(QWidget* parent = nullptr);

    COmbrelixView* GetActiveView() const { return m_pActiveView; }
    void SetActiveView(COmbrelixView* pView) { m_pActiveView = pView; }
    // Puts the frame at its creation rectangle.
    void PlaceAtOrigin();

private:
    COmbrelixView* m_pActiveView = nullptr;
};

#include "app/ChildFrame.h"

CChildFrame::CChildFrame(QWidget* parent) : QMdiSubWindow(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
}

void CChildFrame::PlaceAtOrigin() {
    setGeometry(ChildFrameX, ChildFrameY, ChildFrameWidth, ChildFrameHeight);
}

#include "app/ChildFrame.h"

#include <QResizeEvent>
#include <QToolButton>
#include <algorithm>

CChildFrame::CChildFrame(QWidget* parent)
    : QMdiSubWindow(parent), m_pEventsButton(new QToolButton(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    m_pEventsButton->setText(QStringLiteral("Events"));
    m_pEventsButton->setToolTip(QStringLiteral("Show this camera's events"));
    // A raised button with its own background, so it reads as one on any picture.
    m_pEventsButton->setAutoRaise(false);
    m_pEventsButton->setAutoFillBackground(true);
    m_pEventsButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(m_pEventsButton, &QToolButton::clicked, this, &CChildFrame::eventsRequested);
}

void CChildFrame::PlaceCascaded(int index, const QSize& area) {
    // An area not laid out yet (the main window before it is first shown) cascades freely.
    const bool laidOut = area.width() >= ChildFrameWidth && area.height() >= ChildFrameHeight;
    const int fitX = (area.width() - ChildFrameWidth) / ChildFrameCascadeStep + 1;
    const int fitY = (area.height() - ChildFrameHeight) / ChildFrameCascadeStep + 1;
    const int step = laidOut ? index % std::min(fitX, fitY) : index;
    setGeometry(ChildFrameX + step * ChildFrameCascadeStep,
                ChildFrameY + step * ChildFrameCascadeStep, ChildFrameWidth, ChildFrameHeight);
}

void CChildFrame::resizeEvent(QResizeEvent* event) {
    QMdiSubWindow::resizeEvent(event);
    // Over the picture's bottom-right corner, above the view that fills the frame: clear of
    // the time and failure lines (top left, growing down) and the readout (bottom left).
    const QRect picture = contentsRect();
    const QSize size = m_pEventsButton->sizeHint();
    m_pEventsButton->setGeometry(picture.right() - size.width() - EventsButtonMargin,
                                 picture.bottom() - size.height() - EventsButtonMargin,
                                 size.width(), size.height());
    m_pEventsButton->setVisible(!isMinimized());
    m_pEventsButton->raise();
}

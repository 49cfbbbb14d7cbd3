#pragma once

#include "capture/VideoSources.h"

#include <QRect>
#include <QWidget>

#include <functional>

class QPainter;

// The latest frame of the source chosen on the sheet, read without grabbing; empty when no
// source is chosen, the index names no row of the table, or the row has no frame memory.
FramePtr SheetFrame(IVideoSources* pSources);

// Draws the part `source` (top-down frame coordinates) of a bottom-up 24- or 16-bit frame
// stretched with smooth scaling into `target`. The frame is wrapped, not copied.
void DrawBottomUpFrame(QPainter& painter, const QRect& target, const BITMAPINFOHEADER& info,
                       const uint8_t* pBits, const QRect& source);

// The drawing area of a preview: paints through the page's callback and lets the mouse
// through to the page, which works in its own coordinates.
class CFramePreview final : public QWidget {
public:
    using DrawFunction = std::function<void(QPainter&)>;

    CFramePreview(const QSize& size, DrawFunction draw, QWidget* parent);

    // The drawing area in the coordinates of widget `page`.
    QRect AreaIn(const QWidget* page) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DrawFunction m_fnDraw;
};

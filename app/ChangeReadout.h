#pragma once

#include <QRect>
#include <QString>

class QFont;
class QPainter;
struct CShownFrame;

// Size of the bar beside the readout text, and the gap between them.
constexpr int ReadoutBarWidth = 60;
constexpr int ReadoutBarGap = 4;

// "changed x.x % / level y %" of a tick.
QString ChangeReadoutText(double changedPercent, int level);
// The share of the bar that is filled: the level sits in its middle, so the bar shows how
// far below or above the level a tick was at any level; full from twice the level on.
double ReadoutBarFill(double changedPercent, int level);

// The readout of the tick whose frame is shown, at the bottom-left corner of area in the
// overlay's font: the text, then the bar with a mark at the level, red when the tick
// counted as motion, green otherwise.
void DrawChangeReadout(QPainter& painter, const QRect& area, const QFont& font,
                       const CShownFrame& frame);

#include "app/ChangeReadout.h"

#include "engine/ShownFrame.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace {

const QColor BelowLevelColour(0, 255, 0);
const QColor AboveLevelColour(255, 0, 0);
const QColor LevelMarkColour(255, 255, 255);
// Behind text and bar, so they read on a bright or green picture too.
const QColor ReadoutBacking(0, 0, 0, 160);
constexpr double LevelScale = 2.0; // the bar's full width is twice the level
constexpr int MinimumScaleLevel = 1;

} // namespace

QString ChangeReadoutText(double changedPercent, int level) {
    return QStringLiteral("changed %1 % / level %2 %").arg(changedPercent, 0, 'f', 1).arg(level);
}

double ReadoutBarFill(double changedPercent, int level) {
    const double scale = LevelScale * std::max(level, MinimumScaleLevel);
    return std::clamp(changedPercent / scale, 0.0, 1.0);
}

void DrawChangeReadout(QPainter& painter, const QRect& area, const QFont& font,
                       const CShownFrame& frame) {
    const QString text = ChangeReadoutText(frame.dChangedPercent, frame.nDetectionLevel);
    const QFontMetrics metrics(font);
    const QColor colour = frame.bMotion ? AboveLevelColour : BelowLevelColour;
    const QRect textRect(QPoint(area.left(), area.bottom() - metrics.height() + 1),
                         metrics.size(Qt::TextSingleLine, text));
    const QRect bar(textRect.right() + 1 + ReadoutBarGap, textRect.top() + 1, ReadoutBarWidth,
                    metrics.height() - 2);
    const int filled = static_cast<int>(
        ReadoutBarFill(frame.dChangedPercent, frame.nDetectionLevel) * bar.width() + 0.5);

    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.fillRect(textRect.united(bar), ReadoutBacking);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, text);
    painter.fillRect(QRect(bar.topLeft(), QSize(filled, bar.height())), colour);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    const int mark = bar.left() + bar.width() / 2;
    painter.setPen(LevelMarkColour);
    painter.drawLine(mark, bar.top(), mark, bar.bottom());
    painter.restore();
}

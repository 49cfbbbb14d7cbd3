#include "settings_ui/ChangeReadout.h"

#include "engine/ShownFrame.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace {

constexpr double LevelScale = 2.0; // the bar's full width is twice the level
constexpr int MinimumScaleLevel = 1;
constexpr int WidgetPadding = 2;
// The longest text the widget shows, for its size.
constexpr double WidestChange = 100.0;
constexpr int WidestLevel = 100;
constexpr const char* LightingChangeText = " / lighting change";

} // namespace

CReadoutState ReadoutStateOf(const CShownFrame& frame) {
    return {true, frame.dChangedPercent, frame.nDetectionLevel, frame.bMotion,
            frame.bLightingChange};
}

QString ChangeReadoutText(double changedPercent, int level) {
    return QStringLiteral("changed %1 % / level %2 %").arg(changedPercent, 0, 'f', 1).arg(level);
}

QString ChangeReadoutText(const CReadoutState& state) {
    if (!state.bKnown) {
        return QStringLiteral("changed - / level %1 %").arg(state.nLevel);
    }
    const QString text = ChangeReadoutText(state.dChangedPercent, state.nLevel);
    return state.bLighting ? text + LightingChangeText : text;
}

double ReadoutBarFill(double changedPercent, int level) {
    const double scale = LevelScale * std::max(level, MinimumScaleLevel);
    return std::clamp(changedPercent / scale, 0.0, 1.0);
}

void DrawChangeReadout(QPainter& painter, const QRect& area, const QFont& font,
                       const CReadoutState& state) {
    const QString text = ChangeReadoutText(state);
    const QFontMetrics metrics(font);
    const QColor colour = state.bMotion ? ReadoutAboveLevelColour : ReadoutBelowLevelColour;
    const QRect textRect(QPoint(area.left(), area.bottom() - metrics.height() + 1),
                         metrics.size(Qt::TextSingleLine, text));
    const QRect bar(textRect.right() + 1 + ReadoutBarGap, textRect.top() + 1, ReadoutBarWidth,
                    metrics.height() - 2);
    const double fill = state.bKnown ? ReadoutBarFill(state.dChangedPercent, state.nLevel) : 0.0;
    const int filled = static_cast<int>(fill * bar.width() + 0.5);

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
    painter.setPen(ReadoutLevelMarkColour);
    painter.drawLine(mark, bar.top(), mark, bar.bottom());
    painter.restore();
}

void DrawChangeReadout(QPainter& painter, const QRect& area, const QFont& font,
                       const CShownFrame& frame) {
    DrawChangeReadout(painter, area, font, ReadoutStateOf(frame));
}

CChangeReadout::CChangeReadout(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CChangeReadout::SetState(const CReadoutState& state) {
    m_state = state;
    update();
}

QSize CChangeReadout::sizeHint() const {
    const QFontMetrics metrics(font());
    const QString widest = ChangeReadoutText(WidestChange, WidestLevel) + LightingChangeText;
    return QSize(metrics.horizontalAdvance(widest) + 1 + ReadoutBarGap + ReadoutBarWidth,
                 metrics.height()) +
           QSize(2 * WidgetPadding, 2 * WidgetPadding);
}

void CChangeReadout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ReadoutBacking);
    DrawChangeReadout(painter,
                      rect().adjusted(WidgetPadding, WidgetPadding, -WidgetPadding, -WidgetPadding),
                      font(), m_state);
}

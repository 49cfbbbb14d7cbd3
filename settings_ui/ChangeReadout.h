#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

class QFont;
class QPainter;
struct CShownFrame;

// Size of the bar beside the readout text, and the gap between them.
constexpr int ReadoutBarWidth = 60;
constexpr int ReadoutBarGap = 4;

// The readout's colours: an opaque backing, so the text reads on any picture, and text at
// a contrast of at least 4.5:1 on it in every state (13:1 green, 6.5:1 red).
constexpr QColor ReadoutBacking{24, 24, 24};
constexpr QColor ReadoutBelowLevelColour{80, 255, 80};
constexpr QColor ReadoutAboveLevelColour{255, 110, 110};
constexpr QColor ReadoutLevelMarkColour{255, 255, 255};

// One tick's change against the camera's level; not known before a tick compared anything.
// A lighting change (lighting=1) is no motion whatever its share, and says so.
struct CReadoutState {
    bool bKnown = false;
    double dChangedPercent = 0.0;
    int nLevel = 0;
    bool bMotion = false;
    bool bLighting = false;
};
CReadoutState ReadoutStateOf(const CShownFrame& frame);

// "changed x.x % / level y %" of a tick, with " / lighting change" after a lighting change;
// "changed - / level y %" before one.
QString ChangeReadoutText(double changedPercent, int level);
QString ChangeReadoutText(const CReadoutState& state);
// The share of the bar that is filled: the level sits in its middle, so the bar shows how
// far below or above the level a tick was at any level; full from twice the level on.
double ReadoutBarFill(double changedPercent, int level);

// The readout at the bottom-left corner of area in font: the text, then the bar with a
// mark at the level, red when the tick counted as motion, green otherwise.
void DrawChangeReadout(QPainter& painter, const QRect& area, const QFont& font,
                       const CReadoutState& state);
void DrawChangeReadout(QPainter& painter, const QRect& area, const QFont& font,
                       const CShownFrame& frame);

// The readout as a widget (the Trigger page's), drawn by the same code and on the same
// scale as the camera view's overlay.
class CChangeReadout : public QWidget {
public:
    explicit CChangeReadout(QWidget* parent = nullptr);

    void SetState(const CReadoutState& state);
    const CReadoutState& State() const { return m_state; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CReadoutState m_state;
};

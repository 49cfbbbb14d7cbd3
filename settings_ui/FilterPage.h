#pragma once

#include "engine/DetectionMask.h"
#include "engine/FlapCells.h"
#include "platform/Bitmap.h"
#include "settings_ui/SettingsPage.h"

#include <QColor>
#include <QTimer>

#include <array>
#include <functional>
#include <vector>

class CFrame;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class CFramePreview;

constexpr int FilterPreviewTimerMs = 400;
constexpr int MaxPercent = 200;

// Tab 1: the colour filter and the camera window, chosen by dragging over the left
// preview; the right preview shows the window after filtering. With "Paint mask" on, a drag
// adds a rectangle that detection ignores (extension key "mask"); both previews shade it.
// With flapping regions ignored (flap=1, Trigger page), the previews also mark the cells
// that flap now, worked out from the pictures the page sees as the camera does.
class CFilterPage final : public CSettingsPage {
public:
    CFilterPage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                QWidget* parent);

    // Size labels, then the controls and the typed percentages.
    void UpdateControls() override;
    // One tick of the preview timer: filters the latest frame and turns the blink on.
    void PreviewTick();
    // The cells left out as flapping now, in picture coordinates (none without flap=1).
    std::vector<CMaskRect> FlappingCells() const;
    // The colour the window rectangle is drawn in now.
    QColor WindowPenColor() const { return m_bBlue ? Qt::blue : Qt::red; }
    // The two preview areas, in page coordinates.
    QRect LeftPreviewArea() const;
    QRect RightPreviewArea() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void CommitControls();
    bool FramePoint(const QPoint& position, int32_t& column, int32_t& row) const;
    void DrawLeft(QPainter& painter);
    void DrawRight(QPainter& painter);
    // The mask's rectangles (and the one being dragged), shaded; frameToPreview maps a
    // frame point into the preview.
    void DrawMask(QPainter& painter, const std::function<QPoint(int32_t, int32_t)>& frameToPreview);
    void AddMaskRect();
    void UpdateFlapCells(const CFrame& frame);
    void DrawFlapCells(QPainter& painter,
                       const std::function<QPoint(int32_t, int32_t)>& frameToPreview) const;

    // 1 while the window, or a mask rectangle, is being dragged.
    int32_t m_bDragging = 0;
    int32_t m_bMasking = 0;
    QRadioButton* m_pBlackWhite = nullptr;
    QRadioButton* m_pColor = nullptr;
    QLineEdit* m_pRed = nullptr;
    QLineEdit* m_pGreen = nullptr;
    QLineEdit* m_pBlue = nullptr;
    QLineEdit* m_pIntensity = nullptr;
    QPushButton* m_pApply = nullptr;
    QCheckBox* m_pPaintMask = nullptr;
    QPushButton* m_pClearMask = nullptr;
    CMaskRect m_dragRect;
    QLabel* m_pFrameSize = nullptr;
    QLabel* m_pWindowSize = nullptr;
    CFramePreview* m_pLeft = nullptr;
    CFramePreview* m_pRight = nullptr;
    QTimer m_previewTimer;
    int32_t m_nBlink = 0;
    bool m_bBlue = false;
    // The window before the drag began, put back when the drag selects no area.
    std::array<int32_t, 4> m_anWindowBefore = {};
    // The last filtered frame: allocated once, sized for the largest frame.
    std::vector<uint8_t> m_pFiltered;
    BITMAPINFOHEADER m_filteredInfo = {};
    // The flapping cells of the pictures seen, and the last picture as their reference.
    CFlapCells m_flap;
    std::vector<uint8_t> m_aFlapReference;
    uint64_t m_nFlapSerial = 0;
    QLabel* m_pFlapNote = nullptr;
};

#include "settings_ui/FilterPage.h"

#include "camera/CameraFile.h"
#include "camera/DetectionSettings.h"
#include "engine/CameraEngine.h"
#include "engine/PixelPass.h"
#include "platform/FrameFormat.h"
#include "settings_ui/FramePreview.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

constexpr QSize FilterPreviewSize(192, 144);
constexpr int EditReadLength = 10;
constexpr int BlinkCycle = 4;
constexpr const char* MaskKey = "mask";
// Masked areas are shaded, so the picture under them still shows.
constexpr QColor MaskShade(0, 0, 0, 150);
constexpr QColor MaskOutline(255, 255, 0);
// Flapping cells: tinted, so the leaves or rain under them still show.
constexpr QColor FlapShade(255, 0, 255, 90);
constexpr QColor FlapOutline(255, 0, 255);

QLineEdit* AddPercentEdit(const char* label, QGridLayout* layout, int column, QWidget* parent) {
    auto* pLabel = new QLabel(label, parent);
    auto* pEdit = new QLineEdit(parent);
    pEdit->setMaximumWidth(50);
    pLabel->setBuddy(pEdit);
    layout->addWidget(pLabel, 0, column);
    layout->addWidget(pEdit, 1, column);
    return pEdit;
}

// The distance of two corners, which a camera file may put at the two ends of the 32-bit
// range.
int64_t Span(int32_t from, int32_t to) {
    return std::abs(int64_t{to} - int64_t{from});
}

// A frame coordinate (any 32-bit value) on a preview of size pixels that shows frameSize
// of them from origin. Beyond the preview it stops one pixel outside its edge: the
// axis-aligned outlines and boxes drawn with it look the same, and every value stays in
// range.
int PreviewCoordinate(int64_t value, int64_t origin, int64_t frameSize, int size) {
    const double mapped = double(value - origin) * size / double(frameSize);
    return int(std::clamp(mapped, -1.0, double(size) + 1.0));
}

// Reads an edit's percentage, clamps it and shows the stored value again.
void CommitPercent(QLineEdit* pEdit, int32_t& value) {
    const QByteArray text = pEdit->text().left(EditReadLength).toLocal8Bit();
    value = std::clamp<int32_t>(ParseInteger(text.constData()), 0, MaxPercent);
    pEdit->setText(QString::asprintf("%d", value));
}

QGroupBox* AddPreviewColumn(const char* resolutionTitle, QLabel*& pSizeLabel,
                            const char* previewTitle, CFramePreview*& pPreview,
                            CFramePreview::DrawFunction draw, QWidget* parent,
                            QHBoxLayout* layout) {
    auto* pColumn = new QVBoxLayout;
    auto* pResolution = new QGroupBox(resolutionTitle, parent);
    auto* pResolutionLayout = new QVBoxLayout(pResolution);
    pSizeLabel = new QLabel("320 x 240", pResolution);
    pResolutionLayout->addWidget(pSizeLabel);
    auto* pGroup = new QGroupBox(previewTitle, parent);
    auto* pGroupLayout = new QVBoxLayout(pGroup);
    pPreview = new CFramePreview(FilterPreviewSize, std::move(draw), pGroup);
    pGroupLayout->addWidget(pPreview);
    pColumn->addWidget(pResolution);
    pColumn->addWidget(pGroup);
    layout->addLayout(pColumn);
    return pGroup;
}

} // namespace

CFilterPage::CFilterPage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                         QWidget* parent)
    : CSettingsPage(pRecord, pSources, pSheet, parent) {
    auto* pFilter = new QGroupBox("", this);
    auto* pFilterLayout = new QHBoxLayout(pFilter);
    auto* pModes = new QVBoxLayout;
    m_pBlackWhite = new QRadioButton("B&&W", pFilter);
    m_pColor = new QRadioButton("Color", pFilter);
    m_pBlackWhite->setAutoExclusive(false);
    m_pColor->setAutoExclusive(false);
    pModes->addWidget(m_pBlackWhite);
    pModes->addWidget(m_pColor);
    pFilterLayout->addLayout(pModes);
    auto* pEdits = new QGridLayout;
    m_pRed = AddPercentEdit("Red (%)", pEdits, 0, pFilter);
    m_pGreen = AddPercentEdit("Green (%)", pEdits, 1, pFilter);
    m_pBlue = AddPercentEdit("Blue (%)", pEdits, 2, pFilter);
    m_pIntensity = AddPercentEdit("Int (%)", pEdits, 3, pFilter);
    pFilterLayout->addLayout(pEdits);
    m_pApply = new QPushButton("Apply", pFilter);
    pFilterLayout->addWidget(m_pApply, 0, Qt::AlignBottom);

    auto* pPreviews = new QHBoxLayout;
    AddPreviewColumn(
        " Resolution ", m_pFrameSize, " Select Camera Window ", m_pLeft,
        [this](QPainter& painter) { DrawLeft(painter); }, this, pPreviews);
    AddPreviewColumn(
        " Resolution ", m_pWindowSize, "Filtered Output ", m_pRight,
        [this](QPainter& painter) { DrawRight(painter); }, this, pPreviews);

    auto* pMaskRow = new QHBoxLayout;
    m_pPaintMask = new QCheckBox("Paint mask", this);
    m_pPaintMask->setToolTip("Drag over the left picture to mark areas that detection ignores");
    m_pClearMask = new QPushButton("Clear mask", this);
    pMaskRow->addWidget(m_pPaintMask);
    pMaskRow->addWidget(m_pClearMask);
    pMaskRow->addStretch();
    m_pFlapNote = new QLabel(this);
    m_pFlapNote->setToolTip("Cells that change on most ticks while the scene around them stays "
                            "still stop counting for a while; they are tinted in both pictures");
    pMaskRow->addWidget(m_pFlapNote);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pFilter);
    pLayout->addLayout(pPreviews);
    pLayout->addLayout(pMaskRow);

    connect(m_pBlackWhite, &QRadioButton::clicked, this, [this] {
        m_pRecord->m_bBlackWhite = 1;
        CommitControls();
    });
    connect(m_pColor, &QRadioButton::clicked, this, [this] {
        m_pRecord->m_bBlackWhite = 0;
        CommitControls();
    });
    connect(m_pApply, &QPushButton::clicked, this, &CFilterPage::CommitControls);
    connect(m_pClearMask, &QPushButton::clicked, this, [this] {
        m_pRecord->SetExtension(MaskKey, "");
        CommitControls();
        m_pLeft->update();
        m_pRight->update();
    });
    connect(&m_previewTimer, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            PreviewTick();
        }
    });
    m_previewTimer.start(FilterPreviewTimerMs);

    m_pRed->setText(QString::asprintf("%d", m_pRecord->m_nRedPercent));
    m_pGreen->setText(QString::asprintf("%d", m_pRecord->m_nGreenPercent));
    m_pBlue->setText(QString::asprintf("%d", m_pRecord->m_nBluePercent));
    m_pIntensity->setText(QString::asprintf("%d", m_pRecord->m_nIntensityPercent));
    CommitControls();
}

void CFilterPage::UpdateControls() {
    m_pWindowSize->setText(QStringLiteral("%1 x %2")
                               .arg(Span(m_pRecord->m_nWindowX0, m_pRecord->m_nWindowX1))
                               .arg(Span(m_pRecord->m_nWindowY0, m_pRecord->m_nWindowY1)));
    // The size the source delivers now, known before its first picture in that size.
    BITMAPINFOHEADER info;
    if (m_pSources->DeliveredFormat(m_pSources->SheetSource(), info)) {
        m_pFrameSize->setText(QString::asprintf("%d x %d", info.biWidth, info.biHeight));
    }
    CommitControls();
}

void CFilterPage::CommitControls() {
    const bool bSource = SourceChosen();
    m_pBlackWhite->setEnabled(bSource);
    m_pColor->setEnabled(bSource);
    m_pIntensity->setEnabled(bSource);
    m_pApply->setEnabled(bSource);
    m_pPaintMask->setEnabled(bSource);
    m_pClearMask->setEnabled(bSource && !m_pRecord->Extension(MaskKey).empty());
    bool bColourEdits = false;
    if (bSource) {
        if (m_pRecord->m_bBlackWhite == 1) {
            m_pBlackWhite->setChecked(true);
            m_pColor->setChecked(false);
        } else if (m_pRecord->m_bBlackWhite == 0) {
            m_pBlackWhite->setChecked(false);
            m_pColor->setChecked(true);
            bColourEdits = true;
        }
    }
    m_pRed->setEnabled(bColourEdits);
    m_pGreen->setEnabled(bColourEdits);
    m_pBlue->setEnabled(bColourEdits);

    CommitPercent(m_pRed, m_pRecord->m_nRedPercent);
    CommitPercent(m_pGreen, m_pRecord->m_nGreenPercent);
    CommitPercent(m_pBlue, m_pRecord->m_nBluePercent);
    CommitPercent(m_pIntensity, m_pRecord->m_nIntensityPercent);
}

QRect CFilterPage::LeftPreviewArea() const {
    return m_pLeft->AreaIn(this);
}

QRect CFilterPage::RightPreviewArea() const {
    return m_pRight->AreaIn(this);
}

void CFilterPage::PreviewTick() {
    const FramePtr frame = SheetFrame(m_pSources);
    if (!frame) {
        return;
    }
    // Red for two ticks, blue for two.
    m_bBlue = m_nBlink == 2 || m_nBlink == 3;
    if (m_nBlink == BlinkCycle) {
        m_nBlink = 0;
    }
    ++m_nBlink;

    const BITMAPINFOHEADER& info = frame->Info();
    const uint32_t pixelBytes = FramePixelBytes(info);
    UpdateFlapCells(*frame);
    if (pixelBytes == 0 || pixelBytes > frame->BitsSize()) {
        m_filteredInfo = {};
    } else {
        if (m_pFiltered.size() < pixelBytes) {
            m_pFiltered.resize(pixelBytes);
        }
        std::memcpy(m_pFiltered.data(), frame->Bits(), pixelBytes);
        FilterFrame(*m_pRecord, info.biBitCount, m_pFiltered.data(), pixelBytes);
        m_filteredInfo = info;
    }
    m_pLeft->update();
    m_pRight->update();
}

void CFilterPage::UpdateFlapCells(const CFrame& frame) {
    const CDetectionSettings detection = ReadDetectionSettings(*m_pRecord);
    const BITMAPINFOHEADER& info = frame.Info();
    const uint32_t bytes = FramePixelBytes(info);
    if (!detection.bFlap || bytes == 0 || bytes > frame.BitsSize()) {
        m_flap = CFlapCells{};
        m_aFlapReference.clear();
        m_pFlapNote->clear();
        return;
    }
    if (frame.Serial() == m_nFlapSerial && !m_aFlapReference.empty()) {
        return; // the same picture again
    }
    m_nFlapSerial = frame.Serial();
    if (m_aFlapReference.size() == bytes) {
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               frame.CaptureTime().time_since_epoch())
                               .count();
        m_flap.Update(info, frame.Bits(), m_aFlapReference.data(), bytes,
                      MarginThreshold(*m_pRecord), ms, detection.nFlapMs);
    }
    m_aFlapReference.assign(frame.Bits(), frame.Bits() + bytes);
    m_pFlapNote->setText(QStringLiteral("Flapping cells: %1").arg(m_flap.ShownCells().size()));
}

std::vector<CMaskRect> CFilterPage::FlappingCells() const {
    return m_flap.ShownCells();
}

void CFilterPage::DrawFlapCells(
    QPainter& painter, const std::function<QPoint(int32_t, int32_t)>& frameToPreview) const {
    const std::vector<CMaskRect> cells = m_flap.ShownCells();
    if (cells.empty()) {
        return;
    }
    painter.save();
    painter.setPen(QPen(FlapOutline, 1, Qt::DotLine));
    painter.setBrush(FlapShade);
    for (const CMaskRect& r : cells) {
        painter.drawRect(
            QRect(frameToPreview(r.x0, r.y0), frameToPreview(r.x1, r.y1)).normalized());
    }
    painter.restore();
}

// Maps a page position strictly inside the left preview to frame coordinates.
bool CFilterPage::FramePoint(const QPoint& position, int32_t& column, int32_t& row) const {
    const FramePtr frame = SheetFrame(m_pSources);
    const QRect area = LeftPreviewArea();
    const int dx = position.x() - area.x();
    const int dy = position.y() - area.y();
    if (!frame || dx <= 0 || dx >= area.width() || dy <= 0 || dy >= area.height()) {
        return false;
    }
    column = int32_t(double(frame->Info().biWidth) * dx / area.width());
    row = int32_t(double(frame->Info().biHeight) * dy / area.height());
    return true;
}

void CFilterPage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !SourceChosen()) {
        return;
    }
    int32_t column = 0;
    int32_t row = 0;
    if (FramePoint(event->position().toPoint(), column, row) && m_pPaintMask->isChecked()) {
        m_dragRect = {column, row, column, row};
        m_bMasking = 1;
    } else if (FramePoint(event->position().toPoint(), column, row)) {
        m_anWindowBefore = {m_pRecord->m_nWindowX0, m_pRecord->m_nWindowY0, m_pRecord->m_nWindowX1,
                            m_pRecord->m_nWindowY1};
        m_pRecord->m_nWindowX0 = column;
        m_pRecord->m_nWindowY0 = row;
        m_bDragging = 1;
    }
}

void CFilterPage::mouseMoveEvent(QMouseEvent* event) {
    int32_t column = 0;
    int32_t row = 0;
    if (m_bMasking == 1 && SourceChosen() && FramePoint(event->position().toPoint(), column, row)) {
        m_dragRect.x1 = column;
        m_dragRect.y1 = row;
        m_pLeft->update();
    }
    if (m_bDragging == 1 && SourceChosen() &&
        FramePoint(event->position().toPoint(), column, row)) {
        m_pRecord->m_nWindowX1 = column;
        m_pRecord->m_nWindowY1 = row;
        m_pLeft->update();
    }
}

void CFilterPage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !SourceChosen()) {
        return;
    }
    if (m_bMasking == 1) {
        AddMaskRect();
    }
    CCameraSettings& r = *m_pRecord;
    if (m_bDragging == 1 && (r.m_nWindowX0 == r.m_nWindowX1 || r.m_nWindowY0 == r.m_nWindowY1)) {
        // A flat or empty window would show nothing: the drag selected nothing.
        r.m_nWindowX0 = m_anWindowBefore[0];
        r.m_nWindowY0 = m_anWindowBefore[1];
        r.m_nWindowX1 = m_anWindowBefore[2];
        r.m_nWindowY1 = m_anWindowBefore[3];
    }
    m_bDragging = 0;
    UpdateControls();
}

void CFilterPage::DrawLeft(QPainter& painter) {
    const FramePtr frame = SheetFrame(m_pSources);
    if (!frame || frame->Info().biWidth <= 0 || frame->Info().biHeight <= 0) {
        return;
    }
    const BITMAPINFOHEADER& info = frame->Info();
    const QRect area = m_pLeft->rect();
    DrawBottomUpFrame(painter, area, info, frame->Bits(), QRect(0, 0, info.biWidth, info.biHeight));
    auto mapX = [&](int32_t column) {
        return PreviewCoordinate(column, 0, info.biWidth, area.width());
    };
    auto mapY = [&](int32_t row) {
        return PreviewCoordinate(row, 0, info.biHeight, area.height());
    };
    const int x0 = mapX(m_pRecord->m_nWindowX0);
    const int y0 = mapY(m_pRecord->m_nWindowY0);
    const int x1 = mapX(m_pRecord->m_nWindowX1);
    const int y1 = mapY(m_pRecord->m_nWindowY1);
    const QPoint outline[] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    DrawMask(painter, [&](int32_t column, int32_t row) { return QPoint(mapX(column), mapY(row)); });
    DrawFlapCells(painter,
                  [&](int32_t column, int32_t row) { return QPoint(mapX(column), mapY(row)); });
    painter.setPen(QPen(WindowPenColor(), 1));
    painter.drawPolyline(outline, 5);
}

void CFilterPage::DrawMask(QPainter& painter,
                           const std::function<QPoint(int32_t, int32_t)>& frameToPreview) {
    std::vector<CMaskRect> rects = ParseMask(m_pRecord->Extension(MaskKey));
    if (m_bMasking == 1) {
        rects.push_back(m_dragRect);
    }
    painter.save();
    painter.setPen(QPen(MaskOutline, 1, Qt::DashLine));
    painter.setBrush(MaskShade);
    for (const CMaskRect& r : rects) {
        painter.drawRect(
            QRect(frameToPreview(r.x0, r.y0), frameToPreview(r.x1, r.y1)).normalized());
    }
    painter.restore();
}

void CFilterPage::AddMaskRect() {
    m_bMasking = 0;
    const CMaskRect r = m_dragRect;
    if (r.x0 != r.x1 && r.y0 != r.y1) {
        std::vector<CMaskRect> rects = ParseMask(m_pRecord->Extension(MaskKey));
        rects.push_back(r);
        m_pRecord->SetExtension(MaskKey, FormatMask(rects));
    }
    m_pLeft->update();
    m_pRight->update();
}

void CFilterPage::DrawRight(QPainter& painter) {
    if (!SourceChosen() || m_filteredInfo.biWidth <= 0) {
        return;
    }
    const CCameraSettings& r = *m_pRecord;
    // The window as much of it as lies in the frame: the part the preview stretches.
    const auto cut = [](int32_t a, int32_t b, int limit, bool upper) {
        return int(std::clamp<int64_t>(upper ? std::max(a, b) : std::min(a, b), 0, limit));
    };
    const int width = m_filteredInfo.biWidth;
    const int height = m_filteredInfo.biHeight;
    const QRect window(QPoint(cut(r.m_nWindowX0, r.m_nWindowX1, width, false),
                              cut(r.m_nWindowY0, r.m_nWindowY1, height, false)),
                       QPoint(cut(r.m_nWindowX0, r.m_nWindowX1, width, true) - 1,
                              cut(r.m_nWindowY0, r.m_nWindowY1, height, true) - 1));
    const QRect area = m_pRight->rect();
    DrawBottomUpFrame(painter, area, m_filteredInfo, m_pFiltered.data(), window);
    if (window.width() > 0 && window.height() > 0) {
        const auto toPreview = [&](int32_t column, int32_t row) {
            return QPoint(PreviewCoordinate(column, window.x(), window.width(), area.width()),
                          PreviewCoordinate(row, window.y(), window.height(), area.height()));
        };
        DrawMask(painter, toPreview);
        DrawFlapCells(painter, toPreview);
    }
}

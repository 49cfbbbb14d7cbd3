#include "settings_ui/SourcePage.h"

#include "settings_ui/CameraSheet.h"
#include "settings_ui/FramePreview.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace {

constexpr QSize SourcePreviewSize(240, 180);
// The resolutions every source page offers, largest first.
constexpr std::pair<int, int> FixedResolutions[] = {{640, 480}, {320, 240}, {160, 120}};

// Each button is its own group: the page sets every check itself.
QRadioButton* AddRadio(const QString& text, QLayout* layout, QWidget* parent) {
    auto* pButton = new QRadioButton(text, parent);
    pButton->setAutoExclusive(false);
    layout->addWidget(pButton);
    return pButton;
}

} // namespace

CSourcePage::CSourcePage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                         QWidget* parent)
    : CSettingsPage(pRecord, pSources, pSheet, parent) {
    auto* pLabel = new QLabel("Video Source:", this);
    m_pSourceCombo = new QComboBox(this);
    pLabel->setBuddy(m_pSourceCombo);
    for (int s = 0; s < m_pSources->SourceCount(); ++s) {
        m_pSourceCombo->addItem(QString::fromLocal8Bit(m_pSources->DriverName(s).c_str()));
    }
    m_pSourceCombo->setCurrentIndex(-1);
    connect(m_pSourceCombo, &QComboBox::activated, this, &CSourcePage::OnSourceChosen);

    auto* pCamera = new QGroupBox(" Camera ", this);
    auto* pCameraLayout = new QVBoxLayout(pCamera);
    m_pPreview = new CFramePreview(
        SourcePreviewSize, [this](QPainter& painter) { DrawPreview(painter); }, pCamera);
    pCameraLayout->addWidget(m_pPreview);

    auto* pResolution = new QGroupBox(" Resolution ", this);
    m_pResolutionBox = pResolution;
    auto* pResolutionLayout = new QVBoxLayout(pResolution);
    for (const auto& resolution : FixedResolutions) {
        const int width = resolution.first;
        const int height = resolution.second;
        const QString text = QString("%1 x %2").arg(width).arg(height);
        QRadioButton* pButton = AddRadio(text, pResolutionLayout, pResolution);
        connect(pButton, &QRadioButton::clicked, this,
                [this, width, height] { OnResolution(width, height); });
        m_aResolution.push_back({width, height, true, pButton});
    }

    auto* pBits = new QGroupBox(" Bits per Pixel ", this);
    auto* pBitsLayout = new QVBoxLayout(pBits);
    m_p24 = AddRadio("24", pBitsLayout, pBits);
    m_p16 = AddRadio("16", pBitsLayout, pBits);

    auto* pNote = new QLabel("Changes affect all cameras associated to video source", this);
    pNote->setWordWrap(true);
    m_pApply = new QPushButton("Apply", this);

    connect(m_p24, &QRadioButton::clicked, this, [this] { OnBitCount(24); });
    connect(m_p16, &QRadioButton::clicked, this, [this] { OnBitCount(16); });
    connect(m_pApply, &QPushButton::clicked, this, &CSourcePage::OnApply);
    connect(&m_previewTimer, &QTimer::timeout, this, [this] { m_pPreview->update(); });

    auto* pSourceRow = new QHBoxLayout;
    pSourceRow->addWidget(pLabel);
    pSourceRow->addWidget(m_pSourceCombo, 1);
    auto* pFormats = new QHBoxLayout;
    pFormats->addWidget(pResolution);
    pFormats->addWidget(pBits);
    auto* pRight = new QVBoxLayout;
    pRight->addLayout(pFormats);
    pRight->addWidget(pNote);
    pRight->addStretch();
    pRight->addWidget(m_pApply, 0, Qt::AlignRight);
    auto* pBody = new QHBoxLayout;
    pBody->addWidget(pCamera);
    pBody->addLayout(pRight, 1);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pSourceRow);
    pLayout->addLayout(pBody);

    UpdateControls();
}

void CSourcePage::UpdateControls() {
    for (const SResolution& resolution : m_aResolution) {
        resolution.pButton->setChecked(false);
        resolution.pButton->setEnabled(false);
    }
    for (QRadioButton* pButton : {m_p24, m_p16}) {
        pButton->setChecked(false);
        pButton->setEnabled(false);
    }
    m_pApply->setEnabled(false);
    if (m_nSource == NoVideoSource) {
        return;
    }
    m_pApply->setEnabled(true);
    const SVideoFormat current = m_pSources->CurrentFormat(m_nSource);
    for (const SVideoFormat& format : m_pSources->Formats(m_nSource)) {
        if (QRadioButton* pButton = ResolutionButton(format.nWidth, format.nHeight)) {
            pButton->setEnabled(true);
        }
        if (format.nWidth == current.nWidth) {
            if (QRadioButton* pButton = BitCountButton(format.nBitCount)) {
                pButton->setEnabled(true);
            }
        }
    }
    if (QRadioButton* pButton = ResolutionButton(current.nWidth, current.nHeight)) {
        pButton->setEnabled(true); // the size the source delivers now
        pButton->setChecked(true);
    }
    if (QRadioButton* pButton = BitCountButton(current.nBitCount)) {
        pButton->setChecked(true);
    }
}

QRadioButton* CSourcePage::ResolutionButton(int width, int height) const {
    for (const SResolution& resolution : m_aResolution) {
        // By the whole size: a 640 x 360 network camera is no "640 x 480".
        if (!resolution.pButton->isHidden() && resolution.nWidth == width &&
            resolution.nHeight == height) {
            return resolution.pButton;
        }
    }
    return nullptr;
}

QRadioButton* CSourcePage::BitCountButton(int bitCount) const {
    switch (bitCount) {
    case 24:
        return m_p24;
    case 16:
        return m_p16;
    default:
        return nullptr;
    }
}

void CSourcePage::RebuildExtraSizes() {
    // Buttons of another source's sizes are hidden, not deleted: they may serve again.
    for (const SResolution& resolution : m_aResolution) {
        resolution.pButton->setHidden(!resolution.bFixed);
    }
    // The source's recorded sizes, and the size it delivers now (a network camera's own,
    // 640 x 360 say, which no fixed button stands for).
    std::vector<std::pair<int, int>> sizes;
    for (const SVideoFormat& format : m_pSources->Formats(m_nSource)) {
        sizes.emplace_back(format.nWidth, format.nHeight);
    }
    const SVideoFormat current = m_pSources->CurrentFormat(m_nSource);
    if (current.nWidth > 0 && current.nHeight > 0) {
        sizes.emplace_back(current.nWidth, current.nHeight);
    }
    for (const auto& [width, height] : sizes) {
        if (ResolutionButton(width, height) != nullptr) {
            continue;
        }
        const auto known = std::find_if(
            m_aResolution.begin(), m_aResolution.end(), [&](const SResolution& resolution) {
                return resolution.nWidth == width && resolution.nHeight == height;
            });
        if (known != m_aResolution.end()) {
            known->pButton->setHidden(false);
            continue;
        }
        QRadioButton* pButton = AddRadio(QString("%1 x %2").arg(width).arg(height),
                                         m_pResolutionBox->layout(), m_pResolutionBox);
        pButton->setHidden(false); // a child added to a shown page starts hidden
        connect(pButton, &QRadioButton::clicked, this,
                [this, width, height] { OnResolution(width, height); });
        m_aResolution.push_back({width, height, false, pButton});
    }
}

void CSourcePage::OnSourceChosen(int source) {
    ChooseSource(source, true);
}

void CSourcePage::SelectSource(int source) {
    if (source >= 0 && source < m_pSources->SourceCount()) {
        m_pSourceCombo->setCurrentIndex(source);
    }
    ChooseSource(source, false);
}

void CSourcePage::ChooseSource(int source, bool bSetWindow) {
    if (source < 0 || source >= m_pSources->SourceCount()) {
        return;
    }
    if (m_pSheet) {
        m_pSheet->EnableOk();
    }
    m_nSource = source;
    m_pSources->SetSheetSource(source);
    m_pRecord->m_nVideoSource = source;
    RebuildExtraSizes();
    m_previewTimer.start(SourcePreviewTimerMs);
    if (bSetWindow) {
        SetWindowFromFormat();
    }
    UpdateControls();
    if (m_pSheet) {
        m_pSheet->RefreshPages();
    }
}

// The camera window of a new choice: the frame less a margin on every side.
void CSourcePage::SetWindowFromFormat() {
    BITMAPINFOHEADER info;
    if (!m_pSources->DeliveredFormat(m_nSource, info)) {
        return;
    }
    m_pRecord->m_nWindowX0 = CameraWindowMargin;
    m_pRecord->m_nWindowY0 = CameraWindowMargin;
    m_pRecord->m_nWindowX1 = info.biWidth - CameraWindowFarMargin;
    m_pRecord->m_nWindowY1 = info.biHeight - CameraWindowFarMargin;
}

void CSourcePage::OnResolution(int width, int height) {
    if (m_nSource == NoVideoSource) {
        return;
    }
    SVideoFormat format = m_pSources->CurrentFormat(m_nSource);
    format.nWidth = width;
    format.nHeight = height;
    m_pSources->SetCurrentFormat(m_nSource, format);
    UpdateControls();
}

void CSourcePage::OnBitCount(int bitCount) {
    if (m_nSource == NoVideoSource) {
        return;
    }
    SVideoFormat format = m_pSources->CurrentFormat(m_nSource);
    format.nBitCount = bitCount;
    m_pSources->SetCurrentFormat(m_nSource, format);
    UpdateControls();
}

void CSourcePage::OnApply() {
    if (m_nSource == NoVideoSource) {
        return;
    }
    m_pSources->ApplyCurrentFormat(m_nSource);
    SetWindowFromFormat();
    // A device that refused the format keeps its own, which the table now holds again.
    UpdateControls();
    if (m_pSheet) {
        m_pSheet->RefreshPages();
    }
}

void CSourcePage::DrawPreview(QPainter& painter) {
    const FramePtr frame = SheetFrame(m_pSources);
    if (m_nSource == NoVideoSource || !frame) {
        return;
    }
    const BITMAPINFOHEADER& info = frame->Info();
    // The picture keeps its shape: fitted into the preview, centred, the rest left dark.
    const QRect area = m_pPreview->rect();
    const QSize fitted =
        QSize(info.biWidth, std::abs(info.biHeight)).scaled(area.size(), Qt::KeepAspectRatio);
    const QRect target(area.left() + (area.width() - fitted.width()) / 2,
                       area.top() + (area.height() - fitted.height()) / 2, fitted.width(),
                       fitted.height());
    painter.fillRect(area, Qt::black);
    DrawBottomUpFrame(painter, target, info, frame->Bits(),
                      QRect(0, 0, info.biWidth, info.biHeight));
}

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

namespace {

constexpr QSize SourcePreviewSize(240, 180);

// Each button is its own group: the page sets every check itself.
QRadioButton* AddRadio(const char* text, QLayout* layout, QWidget* parent) {
    auto* pButton = new QRadioButton(text, parent);
    pButton->setAutoExclusive(false);
    layout->addWidget(pButton);
    return pButton;
}

} // namespace

CSourcePage::CSourcePage(CCameraSettings* pRecord, CVideoSourceTable* pMainFrame,
                         CCameraSheet* pSheet, QWidget* parent)
    : CSettingsPage(pRecord, pMainFrame, pSheet, parent) {
    auto* pLabel = new QLabel("Video Source:", this);
    m_pSourceCombo = new QComboBox(this);
    pLabel->setBuddy(m_pSourceCombo);
    for (int s = 0; s < m_pMainFrame->m_nSourceCount; ++s) {
        m_pSourceCombo->addItem(QString::fromLocal8Bit(m_pMainFrame->m_apszDriverName[s]));
    }
    m_pSourceCombo->setCurrentIndex(-1);
    connect(m_pSourceCombo, &QComboBox::activated, this, &CSourcePage::OnSourceChosen);

    auto* pCamera = new QGroupBox(" Camera ", this);
    auto* pCameraLayout = new QVBoxLayout(pCamera);
    m_pPreview = new CFramePreview(
        SourcePreviewSize, [this](QPainter& painter) { DrawPreview(painter); }, pCamera);
    pCameraLayout->addWidget(m_pPreview);

    auto* pResolution = new QGroupBox(" Resolution ", this);
    auto* pResolutionLayout = new QVBoxLayout(pResolution);
    m_p640 = AddRadio("640 x 480", pResolutionLayout, pResolution);
    m_p320 = AddRadio("320 x 240", pResolutionLayout, pResolution);
    m_p160 = AddRadio("160 x 120", pResolutionLayout, pResolution);

    auto* pBits = new QGroupBox(" Bits per Pixel ", this);
    auto* pBitsLayout = new QVBoxLayout(pBits);
    m_p24 = AddRadio("24", pBitsLayout, pBits);
    m_p16 = AddRadio("16", pBitsLayout, pBits);

    auto* pNote = new QLabel("Changes affect all cameras associated to video source", this);
    pNote->setWordWrap(true);
    m_pApply = new QPushButton("Apply", this);

    connect(m_p640, &QRadioButton::clicked, this, [this] { OnResolution(640, 480); });
    connect(m_p320, &QRadioButton::clicked, this, [this] { OnResolution(320, 240); });
    connect(m_p160, &QRadioButton::clicked, this, [this] { OnResolution(160, 120); });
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
    QRadioButton* const apButtons[] = {m_p640, m_p320, m_p160, m_p24, m_p16};
    for (QRadioButton* pButton : apButtons) {
        pButton->setChecked(false);
        pButton->setEnabled(false);
    }
    m_pApply->setEnabled(false);
    if (m_nSource == NoVideoSource) {
        return;
    }
    m_pApply->setEnabled(true);
    const int s = m_nSource;
    const int curWidth = m_pMainFrame->m_aCurWidth[s];
    const int curBitCount = m_pMainFrame->m_aCurBitCount[s];
    auto resolutionButton = [this](int width) -> QRadioButton* {
        switch (width) {
        case 640:
            return m_p640;
        case 320:
            return m_p320;
        case 160:
            return m_p160;
        default:
            return nullptr;
        }
    };
    auto bitCountButton = [this](int bitCount) -> QRadioButton* {
        switch (bitCount) {
        case 24:
            return m_p24;
        case 16:
            return m_p16;
        default:
            return nullptr;
        }
    };
    const int count = std::clamp(m_pMainFrame->m_aFormatCount[s], 0, MaxFormats);
    for (int k = 0; k < count; ++k) {
        const int width = m_pMainFrame->m_aFormatWidth[s][k];
        if (QRadioButton* pButton = resolutionButton(width)) {
            pButton->setEnabled(true);
        }
        if (width == curWidth) {
            if (QRadioButton* pButton = bitCountButton(m_pMainFrame->m_aFormatBitCount[s][k])) {
                pButton->setEnabled(true);
            }
        }
    }
    if (QRadioButton* pButton = resolutionButton(curWidth)) {
        pButton->setChecked(true);
    }
    if (QRadioButton* pButton = bitCountButton(curBitCount)) {
        pButton->setChecked(true);
    }
}

void CSourcePage::OnSourceChosen(int source) {
    ChooseSource(source, true);
}

void CSourcePage::SelectSource(int source) {
    if (source >= 0 && source < m_pMainFrame->m_nSourceCount) {
        m_pSourceCombo->setCurrentIndex(source);
    }
    ChooseSource(source, false);
}

void CSourcePage::ChooseSource(int source, bool bSetWindow) {
    if (source < 0 || source >= m_pMainFrame->m_nSourceCount) {
        return;
    }
    if (m_pSheet) {
        m_pSheet->EnableOk();
    }
    m_nSource = source;
    m_pMainFrame->m_nSheetSource = source;
    m_pRecord->m_nVideoSource = source;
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
    const auto* pInfo = reinterpret_cast<const BITMAPINFOHEADER*>(
        m_pMainFrame->m_aGrabber[m_nSource].GetFrameInfo(0));
    if (!pInfo) {
        return;
    }
    m_pRecord->m_nWindowX0 = CameraWindowMargin;
    m_pRecord->m_nWindowY0 = CameraWindowMargin;
    m_pRecord->m_nWindowX1 = pInfo->biWidth - CameraWindowFarMargin;
    m_pRecord->m_nWindowY1 = pInfo->biHeight - CameraWindowFarMargin;
}

void CSourcePage::OnResolution(int width, int height) {
    if (m_nSource == NoVideoSource) {
        return;
    }
    m_pMainFrame->m_aCurWidth[m_nSource] = width;
    m_pMainFrame->m_aCurHeight[m_nSource] = height;
    UpdateControls();
}

void CSourcePage::OnBitCount(int bitCount) {
    if (m_nSource == NoVideoSource) {
        return;
    }
    m_pMainFrame->m_aCurBitCount[m_nSource] = bitCount;
    UpdateControls();
}

void CSourcePage::OnApply() {
    if (m_nSource == NoVideoSource) {
        return;
    }
    m_pMainFrame->ApplyCurrentFormat(m_nSource);
    SetWindowFromFormat();
    // A device that refused the format keeps its own, which the table now holds again.
    UpdateControls();
    if (m_pSheet) {
        m_pSheet->RefreshPages();
    }
}

void CSourcePage::DrawPreview(QPainter& painter) {
    const FrameRef frame = SheetFrame(m_pMainFrame);
    if (m_nSource == NoVideoSource || !frame.pInfo) {
        return;
    }
    DrawBottomUpFrame(painter, m_pPreview->rect(), *frame.pInfo, frame.pBits,
                      QRect(0, 0, frame.pInfo->biWidth, frame.pInfo->biHeight));
}

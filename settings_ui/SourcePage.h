#pragma once

#include "settings_ui/SettingsPage.h"

#include <QTimer>
#include <vector>

class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class CFramePreview;

constexpr int SourcePreviewTimerMs = 200;
constexpr int CameraWindowMargin = 15;
constexpr int CameraWindowFarMargin = 30;

// Tab 0: binds the camera to a video source, previews it and changes the source's format
// (which every camera of that source shares).
class CSourcePage final : public CSettingsPage {
public:
    CSourcePage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                QWidget* parent);

    // The page's own refresh: radio buttons and Apply from the chosen source's formats.
    void UpdateControls() override;
    // Chooses `source` as the sheet opens for an existing camera; keeps the record's window.
    void SelectSource(int source);

private:
    void OnSourceChosen(int source);
    void ChooseSource(int source, bool bSetWindow);
    void SetWindowFromFormat();
    void OnResolution(int width, int height);
    void OnBitCount(int bitCount);
    void OnApply();
    void DrawPreview(QPainter& painter);
    // Buttons for the chosen source's recorded sizes beyond the three fixed ones.
    void RebuildExtraSizes();
    QRadioButton* ResolutionButton(int width, int height) const;
    QRadioButton* BitCountButton(int bitCount) const;

    int m_nSource = NoVideoSource; // the source chosen on the page

    // One resolution button; the fixed three answer to their width alone.
    struct SResolution {
        int nWidth;
        int nHeight;
        bool bFixed;
        QRadioButton* pButton;
    };

    QComboBox* m_pSourceCombo = nullptr;
    CFramePreview* m_pPreview = nullptr;
    QGroupBox* m_pResolutionBox = nullptr;
    std::vector<SResolution> m_aResolution;
    QRadioButton* m_p24 = nullptr;
    QRadioButton* m_p16 = nullptr;
    QPushButton* m_pApply = nullptr;
    QTimer m_previewTimer;
};

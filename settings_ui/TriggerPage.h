#pragma once

#include "settings_ui/SettingsPage.h"

#include <vector>

class QCheckBox;
class QLineEdit;
class QRadioButton;

constexpr int MaxLevelPercent = 100;
constexpr double MaxDetectionTime = 9.9;
constexpr double DetectionTimeCeiling = 9.99;
constexpr int MaxCaptureFrequency = 9999;

// Tab 2: which triggers the camera has, what each one does, and the numbers of motion
// detection and scheduled capture.
class CTriggerPage final : public CSettingsPage {
public:
    CTriggerPage(CCameraSettings* pRecord, CVideoSourceTable* pMainFrame, CCameraSheet* pSheet,
                 QWidget* parent);

    void UpdateControls() override;

private:
    // A trigger check box and the flag it edits.
    struct FlagBox {
        QCheckBox* pBox;
        int32_t CCameraSettings::*pFlag;
    };

    QCheckBox* AddFlagBox(const char* text, int32_t CCameraSettings::*pFlag, QWidget* parent);
    void OnFlagClicked(const FlagBox& box, bool bChecked);

    std::vector<FlagBox> m_aFlagBoxes;
    QCheckBox* m_pMotion = nullptr;
    QCheckBox* m_pSchedule = nullptr;
    std::vector<QWidget*> m_apMotionControls;
    std::vector<QWidget*> m_apScheduleControls;
    QLineEdit* m_pDetectionTime = nullptr;
    QLineEdit* m_pDetectionLevel = nullptr;
    QLineEdit* m_pCaptureFrequency = nullptr;
    QLineEdit* m_pMarginLevel = nullptr;
    QRadioButton* m_pDst = nullptr;
    QRadioButton* m_pVonDegner = nullptr;
    QCheckBox* m_pSegmentation = nullptr;
};

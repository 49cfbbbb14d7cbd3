#pragma once

#include "settings_ui/SettingsPage.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Process / Log": the program a camera starts on its events with its parameters, and
// the columns and format of the event log.
class CProcessPage : public CSettingsPage {
    Q_OBJECT
public:
    CProcessPage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                 QWidget* parent);

    void UpdateControls() override;

private:
    QLineEdit* m_pProgramEdit;
    QPushButton* m_pBrowse;
    QCheckBox* m_pParamBmp;
    QCheckBox* m_pParamDib;
    QCheckBox* m_pParamJpg;
    QCheckBox* m_pParamLog;
    QCheckBox* m_pLogTimeDate;
    QCheckBox* m_pLogCause;
    QCheckBox* m_pLogCameraNumber;
    QCheckBox* m_pLogDetectionPosition;
    QCheckBox* m_pLogDetectionColor;
    QCheckBox* m_pLogSequence;
    QRadioButton* m_pLogHtml;
    QRadioButton* m_pLogTxt;

    QCheckBox* AddFlag(const QString& text, int32_t CCameraSettings::*pFlag, QWidget* pGroup);
    void SetFormat(bool bHtml);
    void OnBrowse();
};

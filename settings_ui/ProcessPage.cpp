#include "settings_ui/ProcessPage.h"

#include "settings_ui/ObjectNames.h"
#include "settings_ui/PageHelpers.h"
#include "settings_ui/SelectionDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

CProcessPage::CProcessPage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                           QWidget* parent)
    : CSettingsPage(pRecord, pSources, pSheet, parent) {
    auto* pProcess = new QGroupBox(tr(" Process "), this);
    m_pProgramEdit = new QLineEdit(pProcess);
    m_pBrowse = new QPushButton(tr("Browse"), pProcess);
    m_pParamBmp = AddFlag(tr("BMP parameter"), &CCameraSettings::m_bParamBmp, pProcess);
    m_pParamDib = AddFlag(tr("DIB parameter"), &CCameraSettings::m_bParamDib, pProcess);
    m_pParamJpg = AddFlag(tr("JPG parameter"), &CCameraSettings::m_bParamJpg, pProcess);
    m_pParamLog = AddFlag(tr("log parameter"), &CCameraSettings::m_bParamLog, pProcess);

    auto* pProcessLayout = new QGridLayout(pProcess);
    pProcessLayout->addWidget(new QLabel(tr("Program To Execute:"), pProcess), 0, 0, 1, 4);
    pProcessLayout->addWidget(m_pProgramEdit, 1, 0, 1, 3);
    pProcessLayout->addWidget(m_pBrowse, 1, 3);
    pProcessLayout->addWidget(m_pParamBmp, 2, 0);
    pProcessLayout->addWidget(m_pParamDib, 2, 1);
    pProcessLayout->addWidget(m_pParamJpg, 2, 2);
    pProcessLayout->addWidget(m_pParamLog, 2, 3);

    auto* pLog = new QGroupBox(tr(" Log "), this);
    m_pLogTimeDate = AddFlag(tr("Time/Date"), &CCameraSettings::m_bLogTimeDate, pLog);
    m_pLogCause = AddFlag(tr("Cause"), &CCameraSettings::m_bLogCause, pLog);
    m_pLogCameraNumber = AddFlag(tr("Camera Number"), &CCameraSettings::m_bLogCameraNumber, pLog);
    m_pLogDetectionPosition =
        AddFlag(tr("Detection Position"), &CCameraSettings::m_bLogDetectionPosition, pLog);
    m_pLogDetectionColor =
        AddFlag(tr("Detection Color"), &CCameraSettings::m_bLogDetectionColor, pLog);
    m_pLogSequence = AddFlag(tr("Sequence #"), &CCameraSettings::m_bLogSequence, pLog);
    // The format pair sits in a parent of its own so that the two exclude each other.
    auto* pFormat = new QWidget(pLog);
    m_pLogHtml = new QRadioButton(tr("HTML"), pFormat);
    m_pLogTxt = new QRadioButton(tr("TXT"), pFormat);
    auto* pFormatLayout = new QHBoxLayout(pFormat);
    pFormatLayout->setContentsMargins(0, 0, 0, 0);
    pFormatLayout->addWidget(m_pLogHtml);
    pFormatLayout->addWidget(m_pLogTxt);
    pFormatLayout->addStretch();

    auto* pLogLayout = new QGridLayout(pLog);
    pLogLayout->addWidget(m_pLogTimeDate, 0, 0);
    pLogLayout->addWidget(m_pLogCause, 0, 1);
    pLogLayout->addWidget(m_pLogCameraNumber, 0, 2);
    pLogLayout->addWidget(m_pLogDetectionPosition, 1, 0);
    pLogLayout->addWidget(m_pLogDetectionColor, 1, 1);
    pLogLayout->addWidget(m_pLogSequence, 1, 2);
    pLogLayout->addWidget(pFormat, 2, 0, 1, 3);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pProcess);
    pLayout->addWidget(pLog);
    pLayout->addStretch();

    connect(m_pBrowse, &QPushButton::clicked, this, &CProcessPage::OnBrowse);
    connect(m_pLogHtml, &QRadioButton::clicked, this, [this] { SetFormat(true); });
    connect(m_pLogTxt, &QRadioButton::clicked, this, [this] { SetFormat(false); });

    PutText(m_pProgramEdit, m_pRecord->m_szProgram);
    UpdateControls();
    adjustSize();
    // The names by which tools that drive the window (tests, accessibility) find its fields.
    SetObjectNames({{m_pProgramEdit, "programEdit"},
                    {m_pBrowse, "browse"},
                    {m_pParamBmp, "paramBmp"},
                    {m_pParamDib, "paramDib"},
                    {m_pParamJpg, "paramJpg"},
                    {m_pParamLog, "paramLog"},
                    {m_pLogTimeDate, "logTimeDate"},
                    {m_pLogCause, "logCause"},
                    {m_pLogCameraNumber, "logCameraNumber"},
                    {m_pLogDetectionPosition, "logDetectionPosition"},
                    {m_pLogDetectionColor, "logDetectionColor"},
                    {m_pLogSequence, "logSequence"},
                    {m_pLogHtml, "logHtml"},
                    {m_pLogTxt, "logTxt"}});
}

QCheckBox* CProcessPage::AddFlag(const QString& text, int32_t CCameraSettings::*pFlag,
                                 QWidget* pGroup) {
    auto* pBox = new QCheckBox(text, pGroup);
    connect(pBox, &QCheckBox::clicked, this, [this, pFlag](bool bChecked) {
        m_pRecord->*pFlag = bChecked;
        UpdateControls();
    });
    return pBox;
}

void CProcessPage::SetFormat(bool bHtml) {
    m_pRecord->m_bLogHtml = bHtml ? 1 : 0;
    m_pRecord->m_bLogTxt = bHtml ? 0 : 1;
    UpdateControls();
}

void CProcessPage::OnBrowse() {
    CSelectionDlg::Browse(PickProgram, m_pProgramEdit, this);
    TakeText(m_pRecord->m_szProgram, m_pProgramEdit);
}

void CProcessPage::UpdateControls() {
    CCameraSettings& r = *m_pRecord;
    const QList<QWidget*> processControls{m_pProgramEdit, m_pBrowse,   m_pParamBmp,
                                          m_pParamDib,    m_pParamJpg, m_pParamLog};
    const QList<QWidget*> logControls{
        m_pLogTimeDate,       m_pLogCause,    m_pLogCameraNumber, m_pLogDetectionPosition,
        m_pLogDetectionColor, m_pLogSequence, m_pLogHtml,         m_pLogTxt};
    if (!SourceChosen() || !AnyTriggerOn(r)) {
        EnableAll(processControls, false);
        EnableAll(logControls, false);
        return;
    }
    EnableAll(processControls, r.m_bMotionProcess != 0 || r.m_bScheduleProcess != 0);
    EnableAll(logControls, r.m_bStoreLog != 0);
    TakeText(r.m_szProgram, m_pProgramEdit);

    SetCheck(m_pParamBmp, r.m_bParamBmp);
    SetCheck(m_pParamDib, r.m_bParamDib);
    SetCheck(m_pParamJpg, r.m_bParamJpg);
    SetCheck(m_pParamLog, r.m_bParamLog);
    SetCheck(m_pLogTimeDate, r.m_bLogTimeDate);
    SetCheck(m_pLogCause, r.m_bLogCause);
    SetCheck(m_pLogCameraNumber, r.m_bLogCameraNumber);
    SetCheck(m_pLogDetectionPosition, r.m_bLogDetectionPosition);
    SetCheck(m_pLogDetectionColor, r.m_bLogDetectionColor);
    SetCheck(m_pLogSequence, r.m_bLogSequence);
    SetCheck(m_pLogHtml, r.m_bLogHtml);
    SetCheck(m_pLogTxt, r.m_bLogTxt);
}

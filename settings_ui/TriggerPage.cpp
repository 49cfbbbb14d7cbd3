#include "settings_ui/TriggerPage.h"

#include "settings_ui/ChangeReadout.h"

#include "camera/CameraFile.h"
#include "camera/DetectionSettings.h"
#include "platform/FrameFormat.h"
#include "settings_ui/CameraSheet.h"
#include "settings_ui/FramePreview.h"
#include "settings_ui/PageHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QLineEdit* AddNumberEdit(const char* label, QFormLayout* layout, QWidget* parent) {
    auto* pEdit = new QLineEdit(parent);
    pEdit->setMaximumWidth(60);
    auto* pLabel = new QLabel(label, parent);
    pLabel->setBuddy(pEdit);
    layout->addRow(pLabel, pEdit);
    return pEdit;
}

int32_t ReadInteger(const QLineEdit* pEdit) {
    return ParseInteger(pEdit->text().toLocal8Bit().constData());
}

int32_t ReadLevel(const QLineEdit* pEdit) {
    return std::clamp<int32_t>(ReadInteger(pEdit), 0, MaxLevelPercent);
}

// A night value as typed: empty for the day's, else a level within its range.
std::string NightValue(const QLineEdit* pEdit) {
    if (pEdit->text().trimmed().isEmpty()) {
        return "";
    }
    return std::to_string(ReadLevel(pEdit));
}

std::string ClassList(const QString& text) {
    std::string list;
    for (const std::string& name : ParseObjectList(text.toStdString())) {
        list += (list.empty() ? "" : ",") + name;
    }
    return list;
}

constexpr const char* DefaultObjects = "person";
constexpr int NumberEditWidth = 60;
constexpr const char* ObjectFormats[] = {"yolov5", "yolov8", "ssd"};

} // namespace

CTriggerPage::CTriggerPage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                           QWidget* parent)
    : CSettingsPage(pRecord, pSources, pSheet, parent) {
    using S = CCameraSettings;
    QGroupBox* pMotionGroup = AddTriggerGroup(
        "Motion Detection", &S::m_bMotionDetection,
        {&S::m_bMotionFtp, &S::m_bMotionEmail, &S::m_bMotionProcess, &S::m_bMotionStore}, m_pMotion,
        m_apMotionControls);
    QGroupBox* pScheduleGroup = AddTriggerGroup(
        "Schedule", &S::m_bSchedule,
        {&S::m_bScheduleFtp, &S::m_bScheduleEmail, &S::m_bScheduleProcess, &S::m_bScheduleStore},
        m_pSchedule, m_apScheduleControls);

    auto* pNumbers = new QFormLayout;
    m_pDetectionTime = AddNumberEdit("Detection time to action (sec)", pNumbers, this);
    m_pDetectionLevel = AddNumberEdit("Detection Level (%)", pNumbers, this);
    m_pCaptureFrequency = AddNumberEdit("Capture Frequency (sec)", pNumbers, this);
    m_pMarginLevel = AddNumberEdit("Margin Level (%)", pNumbers, this);

    auto* pAlgorithms = new QVBoxLayout;
    m_pDst = new QRadioButton("DST  Algorithm", this);
    m_pVonDegner = new QRadioButton("Von Degner Algorithm", this);
    m_pSegmentation = new QCheckBox("Image Segmentation", this);
    // The page sets both radio checks from the flags.
    m_pDst->setAutoExclusive(false);
    m_pVonDegner->setAutoExclusive(false);
    pAlgorithms->addWidget(m_pDst);
    pAlgorithms->addWidget(m_pVonDegner);
    pAlgorithms->addWidget(m_pSegmentation);
    pAlgorithms->addStretch();

    m_apMotionControls.insert(m_apMotionControls.end(),
                              {m_pDetectionTime, m_pDetectionLevel, m_pMarginLevel, m_pDst,
                               m_pVonDegner, m_pSegmentation});
    m_apScheduleControls.push_back(m_pCaptureFrequency);

    connect(m_pDst, &QRadioButton::clicked, this, [this] {
        m_pRecord->m_bDstAlgorithm = 1;
        m_pRecord->m_bVonDegnerAlgorithm = 0;
        UpdateControls();
    });
    connect(m_pVonDegner, &QRadioButton::clicked, this, [this] {
        m_pRecord->m_bDstAlgorithm = 0;
        m_pRecord->m_bVonDegnerAlgorithm = 1;
        UpdateControls();
    });
    connect(m_pSegmentation, &QCheckBox::clicked, this, [this](bool bChecked) {
        m_pRecord->m_bImageSegmentation = bChecked ? 1 : 0;
        UpdateControls();
    });

    auto* pGroups = new QHBoxLayout;
    pGroups->addWidget(pMotionGroup);
    pGroups->addWidget(pScheduleGroup);
    auto* pLower = new QHBoxLayout;
    pLower->addLayout(pNumbers);
    pLower->addLayout(pAlgorithms);
    QGroupBox* pDetection = AddDetectionGroup();
    auto* pReadoutRow = new QHBoxLayout;
    m_pReadout = new CChangeReadout(this);
    pReadoutRow->addWidget(m_pReadout);
    pReadoutRow->addStretch();

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pGroups);
    pLayout->addLayout(pLower);
    pLayout->addWidget(pDetection);
    pLayout->addLayout(pReadoutRow);
    connect(&m_readoutTimer, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            ReadoutTick();
        }
    });
    m_readoutTimer.start(ReadoutTimerMs);

    m_pDetectionLevel->setText(QString::asprintf("%3d", m_pRecord->m_nDetectionLevel));
    m_pDetectionTime->setText(QString::asprintf("%1.2f", m_pRecord->m_dDetectionTime));
    m_pCaptureFrequency->setText(QString::asprintf("%3d", m_pRecord->m_nCaptureFrequency));
    m_pMarginLevel->setText(QString::asprintf("%3d", m_pRecord->m_nMarginLevel));
    ShowDetection();
    UpdateControls();
}

QGroupBox* CTriggerPage::AddDetectionGroup() {
    auto* pGroup = new QGroupBox("Detection", this);
    auto* pGrid = new QGridLayout(pGroup);
    m_pLighting = new QCheckBox("Ignore lighting changes", pGroup);
    m_pLighting->setToolTip("A lamp, the sun behind a cloud or the camera's exposure changing "
                            "the whole picture never fires");
    m_pFlap = new QCheckBox("Ignore flapping regions", pGroup);
    m_pFlap->setToolTip("Parts of the picture that change on most ticks while the scene "
                        "around them stays still (leaves, rain on the lens) stop counting");
    m_pPeriods = new QCheckBox("Group motion into periods", pGroup);
    m_pPeriods->setToolTip("Motion with gaps shorter than 30 s is one period: the event "
                           "browser, MQTT and mail show periods");
    pGrid->addWidget(m_pLighting, 0, 0, 1, 2);
    pGrid->addWidget(m_pFlap, 0, 2, 1, 2);
    pGrid->addWidget(m_pPeriods, 0, 4, 1, 2);
    // A labelled edit: a short one for a number, or one over span columns for a text.
    const auto addEdit = [&](const char* label, int row, int column, int span) {
        auto* pLabel = new QLabel(label, pGroup);
        auto* pEdit = new QLineEdit(pGroup);
        if (span == 1) {
            pEdit->setMaximumWidth(NumberEditWidth);
        }
        pLabel->setBuddy(pEdit);
        pGrid->addWidget(pLabel, row, column);
        pGrid->addWidget(pEdit, row, column + 1, 1, span);
        return pEdit;
    };
    m_pNightMargin = addEdit("Night margin (%)", 1, 0, 1);
    m_pNightLevel = addEdit("Night level (%)", 1, 2, 1);
    m_pNightMargin->setToolTip("Margin of grey (infrared) pictures; empty: the margin above");
    m_pNightLevel->setToolTip(
        "Detection level of grey (infrared) pictures; empty: the level above");
    m_pObjects = new QCheckBox("Only people or objects:", pGroup);
    m_pObjects->setToolTip("Motion fires only once a check finds one of the listed classes in "
                           "its period");
    pGrid->addWidget(m_pObjects, 2, 0, 1, 2);
    m_pObjectClasses = addEdit("Classes", 2, 2, 3);
    m_pObjectClasses->setToolTip("Classes, comma-separated (person, car, dog, ...)");
    m_pObjectModel = addEdit("ONNX model", 3, 0, 3);
    m_pObjectModel->setToolTip("A model for other classes than person; empty: the built-in "
                               "person detector");
    auto* pFormatLabel = new QLabel("Format", pGroup);
    m_pObjectFormat = new QComboBox(pGroup);
    for (const char* format : ObjectFormats) {
        m_pObjectFormat->addItem(format);
    }
    pFormatLabel->setBuddy(m_pObjectFormat);
    pGrid->addWidget(pFormatLabel, 3, 4);
    pGrid->addWidget(m_pObjectFormat, 3, 5);
    m_apObjectControls = {m_pObjectClasses, m_pObjectModel, m_pObjectFormat};

    for (QCheckBox* pBox : {m_pLighting, m_pFlap, m_pPeriods, m_pObjects}) {
        connect(pBox, &QCheckBox::clicked, this, [this] {
            CommitDetection();
            UpdateControls();
        });
    }
    for (QLineEdit* pEdit : {m_pNightMargin, m_pNightLevel, m_pObjectClasses, m_pObjectModel}) {
        connect(pEdit, &QLineEdit::editingFinished, this, [this] { CommitDetection(); });
    }
    connect(m_pObjectFormat, &QComboBox::activated, this, [this] { CommitDetection(); });
    m_apMotionControls.insert(
        m_apMotionControls.end(),
        {m_pLighting, m_pFlap, m_pPeriods, m_pObjects, m_pNightMargin, m_pNightLevel});
    return pGroup;
}

void CTriggerPage::ShowDetection() {
    const CDetectionSettings d = ReadDetectionSettings(*m_pRecord);
    m_pLighting->setChecked(d.bLighting);
    m_pFlap->setChecked(d.bFlap);
    m_pPeriods->setChecked(d.bPeriods);
    m_pObjects->setChecked(!d.aObjects.empty());
    m_pNightMargin->setText(d.nNightMargin < 0 ? QString() : QString::number(d.nNightMargin));
    m_pNightLevel->setText(d.nNightLevel < 0 ? QString() : QString::number(d.nNightLevel));
    const std::string classes = ClassList(QString::fromStdString(m_pRecord->Extension("objects")));
    m_pObjectClasses->setText(QString::fromStdString(classes.empty() ? DefaultObjects : classes));
    m_pObjectModel->setText(QString::fromStdString(d.strObjectModel));
    const int format = m_pObjectFormat->findText(QString::fromStdString(d.strObjectFormat));
    m_pObjectFormat->setCurrentIndex(format < 0 ? 0 : format);
}

void CTriggerPage::CommitDetection() {
    CCameraSettings& r = *m_pRecord;
    r.SetExtension("lighting", m_pLighting->isChecked() ? "1" : "0");
    r.SetExtension("flap", m_pFlap->isChecked() ? "1" : "0");
    r.SetExtension("periods", m_pPeriods->isChecked() ? "1" : "0");
    r.SetExtension("night_margin", NightValue(m_pNightMargin));
    r.SetExtension("night_level", NightValue(m_pNightLevel));
    std::string classes = ClassList(m_pObjectClasses->text());
    if (classes.empty()) {
        classes = DefaultObjects;
    }
    r.SetExtension("objects", m_pObjects->isChecked() ? classes : "");
    r.SetExtension("object_model", CutSettingText(m_pObjectModel->text().trimmed()).toStdString());
    r.SetExtension("object_format", m_pObjectFormat->currentText().toStdString());
    // Shown as stored: trimmed, lower case, limited.
    m_pObjectClasses->setText(QString::fromStdString(classes));
    m_pNightMargin->setText(QString::fromStdString(NightValue(m_pNightMargin)));
    m_pNightLevel->setText(QString::fromStdString(NightValue(m_pNightLevel)));
}

QGroupBox* CTriggerPage::AddTriggerGroup(const char* head, Flag headFlag,
                                         const std::array<Flag, 4>& actions, QCheckBox*& pHead,
                                         std::vector<QWidget*>& controls) {
    static const char* const actionTexts[] = {"FTP images/log", "e-mail images/log",
                                              "Process images/log", "Store Images"};
    auto* pGroup = new QGroupBox(this);
    auto* pLayout = new QVBoxLayout(pGroup);
    pHead = AddFlagBox(head, headFlag, pGroup);
    pLayout->addWidget(pHead);
    for (size_t i = 0; i < actions.size(); ++i) {
        QCheckBox* pBox = AddFlagBox(actionTexts[i], actions[i], pGroup);
        pLayout->addWidget(pBox);
        controls.push_back(pBox);
    }
    return pGroup;
}

QCheckBox* CTriggerPage::AddFlagBox(const char* text, Flag pFlag, QWidget* parent) {
    auto* pBox = new QCheckBox(text, parent);
    m_aFlagBoxes.push_back({pBox, pFlag});
    const FlagBox box = m_aFlagBoxes.back();
    connect(pBox, &QCheckBox::clicked, this,
            [this, box](bool bChecked) { OnFlagClicked(box, bChecked); });
    return pBox;
}

void CTriggerPage::OnFlagClicked(const FlagBox& box, bool bChecked) {
    m_pRecord->*box.pFlag = bChecked ? 1 : 0;
    // The Schedule page enables itself by the schedule flag: refresh the whole sheet.
    if (box.pBox == m_pSchedule && m_pSheet) {
        m_pSheet->RefreshPages();
    } else {
        UpdateControls();
    }
}

void CTriggerPage::UpdateControls() {
    const bool bSource = SourceChosen();
    const bool bMotion = bSource && m_pRecord->m_bMotionDetection != 0;
    const bool bSchedule = bSource && m_pRecord->m_bSchedule != 0;
    m_pMotion->setEnabled(bSource);
    m_pSchedule->setEnabled(bSource);
    for (QWidget* pControl : m_apMotionControls) {
        pControl->setEnabled(bMotion);
    }
    for (QWidget* pControl : m_apScheduleControls) {
        pControl->setEnabled(bSchedule);
    }
    for (QWidget* pControl : m_apObjectControls) {
        pControl->setEnabled(bMotion && m_pObjects->isChecked());
    }

    // A box is only ever checked here; one whose flag is off keeps what the user left.
    for (const FlagBox& box : m_aFlagBoxes) {
        if (m_pRecord->*box.pFlag == 1) {
            box.pBox->setChecked(true);
        }
    }
    m_pSegmentation->setChecked(m_pRecord->m_bImageSegmentation != 0);
    m_pDst->setChecked(m_pRecord->m_bDstAlgorithm != 0);
    m_pVonDegner->setChecked(m_pRecord->m_bVonDegnerAlgorithm != 0);

    CCameraSettings& r = *m_pRecord;
    r.m_nDetectionLevel = std::clamp<int32_t>(ReadInteger(m_pDetectionLevel), 0, MaxLevelPercent);
    r.m_nCaptureFrequency =
        std::clamp<int32_t>(ReadInteger(m_pCaptureFrequency), 0, MaxCaptureFrequency);
    r.m_nMarginLevel = std::clamp<int32_t>(ReadInteger(m_pMarginLevel), 0, MaxLevelPercent);
    double time = ParseReal(m_pDetectionTime->text().toLocal8Bit().constData());
    if (time > MaxDetectionTime) {
        time = DetectionTimeCeiling;
    } else if (time < 0) {
        time = 0;
    }
    r.m_dDetectionTime = time;

    m_pMarginLevel->setText(QString::asprintf("%3d", r.m_nMarginLevel));
    m_pDetectionLevel->setText(QString::asprintf("%3d", r.m_nDetectionLevel));
    m_pDetectionTime->setText(QString::asprintf("%1.2f", r.m_dDetectionTime));
    m_pCaptureFrequency->setText(QString::asprintf("%4d", r.m_nCaptureFrequency));
    CommitDetection();
}

void CTriggerPage::ReadoutTick() {
    const FramePtr frame = SheetFrame(m_pSources);
    const uint32_t bytes = frame ? FramePixelBytes(frame->Info()) : 0;
    if (!frame || bytes == 0) {
        m_bReadoutPrimed = false;
        ShowReadout();
        return;
    }
    if (frame->Serial() == m_nReadoutSerial && m_bReadoutPrimed) {
        return; // the same picture again: nothing new to compare
    }
    m_nReadoutSerial = frame->Serial();
    // A new size starts over: the first picture only becomes the reference.
    const bool bSameSize = m_aReadoutReference.size() == bytes;
    m_aReadoutWork.assign(frame->Bits(), frame->Bits() + bytes);
    if (!bSameSize || !m_bReadoutPrimed) {
        m_aReadoutReference = m_aReadoutWork;
        m_bReadoutPrimed = true;
        ShowReadout();
        return;
    }
    CCameraSettings edited = *m_pRecord;
    edited.m_nMarginLevel = ReadLevel(m_pMarginLevel);
    edited.m_nDetectionLevel = ReadLevel(m_pDetectionLevel);
    const BITMAPINFOHEADER& info = frame->Info();
    const bool bLighting = m_pLighting->isChecked();
    uint8_t* pReference = m_aReadoutReference.data();
    if (bLighting) {
        pReference =
            m_readoutGate.Compensate(info.biBitCount, m_aReadoutWork.data(), m_aReadoutReference,
                                     bytes, m_readoutPass.MaskMap(edited, info, bytes));
    }
    m_readoutPass.Run(edited, info, m_aReadoutWork.data(), pReference, bytes);
    if (bLighting) {
        m_readoutGate.Finish(m_aReadoutReference);
    }
    m_bReadoutLighting =
        bLighting &&
        JudgeLighting(m_readoutPass.ChangedPercent(), ReadDetectionSettings(edited).nLightingShare,
                      m_readoutPass.AboveLevel(edited.m_nDetectionLevel),
                      m_readoutGate.Gain()) != ELightingTick::None;
    m_bReadoutPrimed = true;
    ShowReadout();
}

CReadoutState CTriggerPage::Readout() const {
    const int32_t level = ReadLevel(m_pDetectionLevel);
    if (m_readoutPass.CountedBytes() == 0 || !m_bReadoutPrimed) {
        return {false, 0.0, level, false};
    }
    // A lighting change is never motion when its share stays above the lighting share.
    const bool bShare =
        m_bReadoutLighting && IsLightingChange(m_readoutPass.ChangedPercent(),
                                               ReadDetectionSettings(*m_pRecord).nLightingShare);
    return {true, m_readoutPass.ChangedPercent(), level, m_readoutPass.AboveLevel(level) && !bShare,
            m_bReadoutLighting};
}

void CTriggerPage::ShowReadout() {
    m_pReadout->SetState(Readout());
}

QString CTriggerPage::ReadoutText() const {
    return ChangeReadoutText(Readout());
}

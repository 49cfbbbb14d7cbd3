#pragma once

#include "engine/LightingGate.h"
#include "engine/MotionPass.h"
#include "settings_ui/ChangeReadout.h"
#include "settings_ui/SettingsPage.h"

#include <QTimer>

#include <array>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

constexpr int ReadoutTimerMs = 400;

constexpr int MaxLevelPercent = 100;
constexpr double MaxDetectionTime = 9.9;
constexpr double DetectionTimeCeiling = 9.99;
constexpr int MaxCaptureFrequency = 9999;

// Tab 2: which triggers the camera has, what each one does, and the numbers of motion
// detection and scheduled capture. While the page is shown it reads out, every tick, how
// much of the source's picture changed and the level it is held against, computed with
// the margin and level as they stand in their edits (and the lighting gate when it is
// ticked), so both can be tuned by watching. Its Detection group sets the keys of the
// camera file's [ombrelix] block that keep false alarms out: lighting, the night profile's
// margin and level, flapping regions, the object check (classes, model, its format) and
// motion periods.
class CTriggerPage final : public CSettingsPage {
public:
    CTriggerPage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                 QWidget* parent);

    void UpdateControls() override;
    // One readout tick: compares the source's latest frame with the previous one.
    void ReadoutTick();
    QString ReadoutText() const;
    // The readout of the last picture compared, with the level being edited.
    CReadoutState Readout() const;
    CChangeReadout* ReadoutWidget() const { return m_pReadout; }

private:
    void ShowReadout();
    QGroupBox* AddDetectionGroup();
    // Each box and edit of the Detection group into the record's keys, and back.
    void CommitDetection();
    void ShowDetection();

    using Flag = int32_t CCameraSettings::*;
    // A trigger check box and the flag it edits.
    struct FlagBox {
        QCheckBox* pBox;
        Flag pFlag;
    };

    // A framed trigger: its head box, then its four action boxes (FTP, e-mail, process,
    // store), which join `controls`.
    QGroupBox* AddTriggerGroup(const char* head, Flag headFlag, const std::array<Flag, 4>& actions,
                               QCheckBox*& pHead, std::vector<QWidget*>& controls);
    QCheckBox* AddFlagBox(const char* text, Flag pFlag, QWidget* parent);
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
    QCheckBox* m_pLighting = nullptr;
    QCheckBox* m_pFlap = nullptr;
    QCheckBox* m_pPeriods = nullptr;
    QCheckBox* m_pObjects = nullptr;
    QLineEdit* m_pNightMargin = nullptr;
    QLineEdit* m_pNightLevel = nullptr;
    QLineEdit* m_pObjectClasses = nullptr;
    QLineEdit* m_pObjectModel = nullptr;
    QComboBox* m_pObjectFormat = nullptr;
    std::vector<QWidget*> m_apObjectControls; // enabled with the object check
    CChangeReadout* m_pReadout = nullptr;
    QTimer m_readoutTimer;
    // The readout's own pass and buffers; the reference is the previous frame seen.
    CMotionPass m_readoutPass;
    CLightingGate m_readoutGate;
    bool m_bReadoutLighting = false;
    std::vector<uint8_t> m_aReadoutWork;
    std::vector<uint8_t> m_aReadoutReference;
    uint64_t m_nReadoutSerial = 0;
    bool m_bReadoutPrimed = false;
};

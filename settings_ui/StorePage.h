#pragma once

#include "settings_ui/SettingsPage.h"

#include <QThreadPool>
#include <functional>
#include <string>

class IPlatform;
class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Store Images/Log": storage directory and naming, image types, retention limits (count,
// free space, age, size), the free space of the current directory's file system, what the
// camera stores now and the event-log switch.
class CStorePage : public CSettingsPage {
    Q_OBJECT
public:
    // platform answers the free-space question; it outlives the page.
    CStorePage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
               QWidget* parent, const IPlatform& platform);

    void UpdateControls() override;
    // A naming prefix that would put files outside the store folder was refused at the
    // last refresh (and said so): the sheet stays open.
    bool RefusedInput() const override { return m_bPrefixRefused; }

    // Where the refusal of a prefix go instead of a message box (a test reads the text); empty: the
    // box again.
    void SetMessageHandler(std::function<void(const QString&)> handler);

private:
    std::function<void(const QString&)> m_fnMessage;
    QLineEdit* m_pDirEdit;
    QPushButton* m_pBrowse;
    QLineEdit* m_pNamingEdit;
    QCheckBox* m_pDib;
    QCheckBox* m_pBmp;
    QCheckBox* m_pJpeg;
    QCheckBox* m_pOnlyKeep;
    QLineEdit* m_pCountEdit;
    QRadioButton* m_pLast;
    QRadioButton* m_pFirst;
    QCheckBox* m_pLeave;
    QLineEdit* m_pMegabytesEdit;
    QLabel* m_pFreeSpace;
    // keep_days and quota_mb (0: no limit), and what the camera's files take now (read off
    // the user-interface thread).
    QLineEdit* m_pKeepDaysEdit;
    QLineEdit* m_pQuotaEdit;
    QLabel* m_pUse;
    QCheckBox* m_pStoreLog;
    // Clips of motion events and the daily timelapse, kept in the extension block.
    QCheckBox* m_pClip;
    QLineEdit* m_pClipPreEdit;
    QLineEdit* m_pClipPostEdit;
    QLineEdit* m_pClipMaxEdit;
    QCheckBox* m_pClipCopyHevc;
    QCheckBox* m_pTimelapse;

    QLayout* MakeClipRow();
    void UpdateClipControls();
    void OnBrowse();
    void OnImageType(int32_t& flag, bool bChecked, int32_t& fallback);
    bool SourceIs24Bit() const;

    void TakeNamePrefix();
    void TakeLimits();
    // Reads the camera's use again when its folder, prefix or source changed.
    void UpdateUse();

    const IPlatform& m_platform;
    bool m_bPrefixRefused = false;
    std::string m_strUseKey; // the folder, prefix and source the use shown is of
    QThreadPool m_usePool;   // after every member its jobs use: it waits for them first
};

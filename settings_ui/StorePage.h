#pragma once

#include "settings_ui/SettingsPage.h"

#include <functional>

class IPlatform;
class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Store Images/Log": storage directory and naming, image types, retention limits, the
// free space of the current directory's file system and the event-log switch.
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

    const IPlatform& m_platform;
    bool m_bPrefixRefused = false;
};

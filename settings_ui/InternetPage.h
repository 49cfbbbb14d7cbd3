#pragma once

#include "settings_ui/SettingsPage.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

// "Internet Parameters": the camera's FTP account and its e-mail addressing.
class CInternetPage : public CSettingsPage {
    Q_OBJECT
public:
    CInternetPage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                  QWidget* parent);

    void UpdateControls() override;

private:
    QLineEdit* m_pServerEdit;
    QLineEdit* m_pDirEdit;
    QRadioButton* m_pAnonymous;
    QRadioButton* m_pUserName;
    QLineEdit* m_pUserEdit;
    QLineEdit* m_pPasswordEdit;
    QCheckBox* m_pPassive; // the camera file's ftp_passive key
    QLineEdit* m_pFromEdit;
    QLineEdit* m_pSubjectEdit;
    QLineEdit* m_pToEdit;
    QLineEdit* m_pCcEdit;

    void SetLogin(bool bAnonymous);
};

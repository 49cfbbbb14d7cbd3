#pragma once

#include "platform/AppConfig.h"

#include <QDialog>
#include <string>

class CMailPage;
class CMqttPage;
class CNetworkCamerasPage;
class IClock;
class QTabWidget;

// Preferences: the settings of the machine rather than of a camera, kept in ombrelix.conf
// (mail server, MQTT broker, network cameras), one page each. OK writes the file (keys
// the pages do not show are kept); cameras opened afterwards use it.
class CPreferencesDlg : public QDialog {
    Q_OBJECT
public:
    // clock (the pages' tests) outlives the dialog.
    CPreferencesDlg(QWidget* parent, const IClock& clock,
                    std::string path = CAppConfig::DefaultPath());

    void accept() override;
    // The settings as saved by the last accept().
    const CAppConfig& Config() const { return m_config; }

private:
    QTabWidget* m_pTabs;
    CMailPage* m_pMailPage;
    CMqttPage* m_pMqttPage;
    CNetworkCamerasPage* m_pNetworkPage;

    std::string m_strPath;
    CAppConfig m_config;
};

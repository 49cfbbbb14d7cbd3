#include "app/PreferencesDlg.h"

#include "app/MailPage.h"
#include "app/MqttPage.h"
#include "app/NetworkCamerasPage.h"
#include "settings_ui/MessageBox.h"
#include "settings_ui/ObjectNames.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

CPreferencesDlg::CPreferencesDlg(QWidget* parent, const IClock& clock, std::string path)
    : QDialog(parent), m_strPath(std::move(path)) {
    setWindowTitle(tr("Preferences"));
    auto* layout = new QVBoxLayout(this);
    m_pTabs = new QTabWidget(this);
    m_pMailPage = new CMailPage(m_pTabs, clock);
    m_pMqttPage = new CMqttPage(m_pTabs);
    m_pNetworkPage = new CNetworkCamerasPage(m_pTabs, clock);
    m_pTabs->addTab(m_pMailPage, tr("E-mail"));
    m_pTabs->addTab(m_pMqttPage, tr("MQTT"));
    m_pTabs->addTab(m_pNetworkPage, tr("Network cameras"));
    layout->addWidget(m_pTabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPreferencesDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPreferencesDlg::reject);

    std::string error;
    if (!m_config.Load(m_strPath, error)) {
        ShowStopMessage(this, QString::fromStdString(m_strPath + "\n" + error));
    }
    m_pMailPage->Load(m_config);
    m_pMqttPage->Load(m_config);
    m_pNetworkPage->Load(m_config);
    // The names by which tools that drive the window (tests, accessibility) find its fields.
    SetObjectNames({{m_pTabs, "tabs"},
                    {m_pMailPage, "mailPage"},
                    {m_pMqttPage, "mqttPage"},
                    {m_pNetworkPage, "networkPage"}});
}

void CPreferencesDlg::accept() {
    m_pMailPage->Save(m_config);
    m_pMqttPage->Save(m_config);
    m_pNetworkPage->Save(m_config);
    std::string error;
    if (!m_config.Save(m_strPath, error)) {
        ShowStopMessage(this, QString::fromStdString(m_strPath + "\n" + error));
        return;
    }
    QDialog::accept();
}

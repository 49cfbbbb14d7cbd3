#include "app/MqttPage.h"

#include "app/ServerProbe.h"
#include "net/MqttBroker.h"
#include "net/MqttClient.h"
#include "platform/AppConfig.h"
#include "platform/Text.h"
#include "settings_ui/ObjectNames.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr int MaxPort = 65535;
constexpr auto ProbeTimeout = std::chrono::seconds(10);

} // namespace

CMqttPage::CMqttPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_pHost = new QLineEdit(this);
    m_pHost->setPlaceholderText(tr("broker host name; empty: no MQTT"));
    m_pPort = new QSpinBox(this);
    m_pPort->setRange(1, MaxPort);
    m_pUser = new QLineEdit(this);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pTls = new QCheckBox(tr("Use &TLS (the broker's certificate is verified)"), this);
    m_pTopic = new QLineEdit(this);
    form->addRow(tr("&Broker:"), m_pHost);
    form->addRow(tr("P&ort:"), m_pPort);
    form->addRow(tr("&User:"), m_pUser);
    form->addRow(tr("&Password:"), m_pPassword);
    form->addRow(QString(), m_pTls);
    form->addRow(tr("Topic &prefix:"), m_pTopic);
    layout->addLayout(form);
    auto* test = new QHBoxLayout;
    m_pTest = new QPushButton(tr("Test &connection"), this);
    test->addWidget(m_pTest);
    test->addStretch();
    layout->addLayout(test);
    m_pAnswer = MakeAnswerLabel(this);
    layout->addWidget(m_pAnswer);
    layout->addStretch();

    connect(m_pTest, &QPushButton::clicked, this, &CMqttPage::OnTest);
    // The names by which tools that drive the window (tests, accessibility) find its fields.
    SetObjectNames({{m_pHost, "host"},
                    {m_pPort, "port"},
                    {m_pUser, "user"},
                    {m_pPassword, "password"},
                    {m_pTls, "tls"},
                    {m_pTopic, "topic"},
                    {m_pTest, "test"},
                    {m_pAnswer, "answer"}});
}

void CMqttPage::Load(const CAppConfig& config) {
    const CMqttBroker broker = CMqttBroker::FromConfig(config);
    m_pHost->setText(QString::fromStdString(broker.strHost));
    m_pPort->setValue(broker.nPort);
    m_pUser->setText(QString::fromStdString(broker.strUser));
    m_pPassword->setText(QString::fromStdString(broker.strPassword));
    m_pTls->setChecked(broker.bTls);
    m_pTopic->setText(QString::fromStdString(broker.strTopic));
}

void CMqttPage::Save(CAppConfig& config) const {
    Broker().ToConfig(config);
}

CMqttBroker CMqttPage::Broker() const {
    CMqttBroker broker;
    broker.strHost = Trim(EditText(m_pHost));
    broker.nPort = m_pPort->value();
    broker.strUser = EditText(m_pUser);
    broker.strPassword = EditText(m_pPassword);
    broker.bTls = m_pTls->isChecked();
    const std::string topic = Trim(EditText(m_pTopic), " \t/");
    broker.strTopic = topic.empty() ? CMqttBroker::DefaultTopic : topic;
    return broker;
}

void CMqttPage::OnTest() {
    const CMqttBroker broker = Broker();
    if (!broker.Enabled()) {
        ShowAnswer(false, tr("No broker is set."));
        return;
    }
    m_pTest->setEnabled(false);
    m_pAnswer->setText(tr("Connecting..."));
    RunServerProbe<CMqttPage>(
        this,
        [broker](std::string& answer, const std::atomic<bool>& /*abort*/) {
            return CMqttClient::Probe(broker, ProbeTimeout, answer);
        },
        &CMqttPage::ShowAnswer);
}

void CMqttPage::ShowAnswer(bool ok, const QString& answer) {
    m_pTest->setEnabled(true);
    m_pAnswer->setText(
        (ok ? tr("Connected. The broker said: %1") : tr("No connection: %1")).arg(answer));
}

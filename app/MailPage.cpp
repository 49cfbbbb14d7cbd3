#include "app/MailPage.h"

#include "app/ServerProbe.h"
#include "net/MailAddress.h"
#include "net/MailMessage.h"
#include "net/MailServer.h"
#include "net/SmtpClient.h"
#include "platform/AppConfig.h"
#include "platform/Clock.h"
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

#include <cstdint>

namespace {

constexpr int MaxIntervalS = 24 * 3600;
constexpr int64_t MsPerSecond = 1000;
constexpr const char* TestSubject = "Ombrelix test mail";

// A short mail to address from address: what the server answers to it is the test.
std::string TestMessage(const std::string& address, const IClock& clock) {
    CMailMessage message;
    message.strFrom = address;
    message.aTo = {address};
    message.strSubject = TestSubject;
    const int64_t now = clock.Now();
    message.date = clock.LocalTime(now);
    message.strId = "test." + std::to_string(now);
    message.strText = "This test mail shows that Ombrelix can mail through this server.";
    return message.Compose();
}

} // namespace

CMailPage::CMailPage(QWidget* parent, const IClock& clock) : QWidget(parent), m_clock(clock) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_pServer = new QLineEdit(this);
    m_pServer->setPlaceholderText(QStringLiteral("smtp://mail.example.org:587"));
    m_pUser = new QLineEdit(this);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pStartTls = new QCheckBox(tr("Require STARTTLS (smtp:// only)"), this);
    m_pInterval = new QSpinBox(this);
    m_pInterval->setRange(0, MaxIntervalS);
    m_pInterval->setSuffix(tr(" s"));
    m_pPerPeriod =
        new QCheckBox(tr("One mail when a motion period starts and one when it ends"), this);
    m_pPerPeriod->setToolTip(tr("For cameras that group their motion into periods, instead of "
                                "the mails of each quiet time"));
    form->addRow(tr("SMTP &server:"), m_pServer);
    form->addRow(tr("&User:"), m_pUser);
    form->addRow(tr("&Password:"), m_pPassword);
    form->addRow(QString(), m_pStartTls);
    form->addRow(tr("&Quiet time between mails:"), m_pInterval);
    form->addRow(QString(), m_pPerPeriod);
    layout->addLayout(form);

    auto* test = new QHBoxLayout;
    m_pTestAddress = new QLineEdit(this);
    m_pTestAddress->setPlaceholderText(tr("address for the test mail"));
    m_pSendTest = new QPushButton(tr("Send &test"), this);
    test->addWidget(m_pTestAddress, 1);
    test->addWidget(m_pSendTest);
    layout->addLayout(test);
    m_pAnswer = MakeAnswerLabel(this);
    layout->addWidget(m_pAnswer);
    layout->addStretch();

    connect(m_pSendTest, &QPushButton::clicked, this, &CMailPage::OnSendTest);
    // The names by which tools that drive the window (tests, accessibility) find its fields.
    SetObjectNames({{m_pServer, "server"},
                    {m_pUser, "user"},
                    {m_pPassword, "password"},
                    {m_pStartTls, "startTls"},
                    {m_pInterval, "interval"},
                    {m_pPerPeriod, "perPeriod"},
                    {m_pTestAddress, "testAddress"},
                    {m_pSendTest, "sendTest"},
                    {m_pAnswer, "answer"}});
}

void CMailPage::Load(const CAppConfig& config) {
    const CMailServer server = CMailServer::FromConfig(config);
    m_pServer->setText(QString::fromStdString(server.strUrl));
    m_pUser->setText(QString::fromStdString(server.strUser));
    m_pPassword->setText(QString::fromStdString(server.strPassword));
    m_pStartTls->setChecked(server.bStartTls);
    m_pInterval->setValue(static_cast<int>(server.nIntervalMs / MsPerSecond));
    m_pPerPeriod->setChecked(server.bPerPeriod);
}

void CMailPage::Save(CAppConfig& config) const {
    Server().ToConfig(config);
}

CMailServer CMailPage::Server() const {
    CMailServer server;
    server.strUrl = Trim(EditText(m_pServer));
    server.strUser = EditText(m_pUser);
    server.strPassword = EditText(m_pPassword);
    server.bStartTls = m_pStartTls->isChecked();
    server.nIntervalMs = m_pInterval->value() * MsPerSecond;
    server.bPerPeriod = m_pPerPeriod->isChecked();
    return server;
}

void CMailPage::OnSendTest() {
    const CMailServer server = Server();
    const std::string address = Trim(EditText(m_pTestAddress));
    if (!IsValidMailAddress(address)) {
        ShowAnswer(false,
                   tr("Not a valid e-mail address: %1").arg(QString::fromStdString(address)));
        return;
    }
    if (server.ServerUrl().empty()) {
        ShowAnswer(false, tr("The server must be an smtp:// or smtps:// URL."));
        return;
    }
    m_pSendTest->setEnabled(false);
    m_pAnswer->setText(tr("Sending..."));
    RunServerProbe<CMailPage>(
        this,
        [server, address, message = TestMessage(address, m_clock)](std::string& answer,
                                                                   const std::atomic<bool>& abort) {
            return CSmtpClient::Send(server, address, {address}, message, answer, {}, &abort);
        },
        &CMailPage::ShowAnswer);
}

void CMailPage::ShowAnswer(bool ok, const QString& answer) {
    m_pSendTest->setEnabled(true);
    m_pAnswer->setText((ok ? tr("Sent. The server said: %1") : tr("Not sent: %1")).arg(answer));
}

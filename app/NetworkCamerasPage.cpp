#include "app/NetworkCamerasPage.h"

#include "app/FindCamerasDlg.h"
#include "app/ServerProbe.h"
#include "drivers/NetworkStream.h"
#include "platform/AppConfig.h"
#include "settings_ui/ObjectNames.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int TransportTcpIndex = 0;
constexpr int TransportUdpIndex = 1;
constexpr const char* NewCameraUrl = "rtsp://";

QString ListText(const CNetworkSource& source) {
    const QString url = QString::fromStdString(StripCredentials(source.strUrl));
    if (source.strName.empty()) {
        return url;
    }
    return QString::fromStdString(source.strName) + QStringLiteral(" \u2014 ") + url;
}

} // namespace

CNetworkCamerasPage::CNetworkCamerasPage(QWidget* parent, const IClock& clock)
    : QWidget(parent), m_clock(clock) {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_pList = new QListWidget(this);
    top->addWidget(m_pList, 1);
    auto* buttons = new QVBoxLayout;
    m_pAdd = new QPushButton(tr("&Add"), this);
    m_pRemove = new QPushButton(tr("&Remove"), this);
    m_pUp = new QPushButton(tr("Move &up"), this);
    m_pDown = new QPushButton(tr("Move &down"), this);
    for (QPushButton* button : {m_pAdd, m_pRemove, m_pUp, m_pDown}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    m_pFind = new QPushButton(tr("&Find cameras..."), this);
    buttons->addWidget(m_pFind);
    top->addLayout(buttons);
    layout->addLayout(top);
    BuildEditors();
    layout->addWidget(m_pUrlProblem);
    auto* note = new QLabel(tr("Network cameras take the source numbers after the local "
                               "sources, in this order. A camera added at the end joins at "
                               "once; other changes take effect at the next start."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);

    connect(m_pList, &QListWidget::currentRowChanged, this, [this] { ShowCurrent(); });
    connect(m_pAdd, &QPushButton::clicked, this, [this] {
        CNetworkSource source;
        source.strUrl = NewCameraUrl;
        AddCamera(source);
        m_pUrl->setFocus();
    });
    connect(m_pFind, &QPushButton::clicked, this, [this] { FindCameras(); });
    connect(m_pRemove, &QPushButton::clicked, this, [this] {
        const int row = m_pList->currentRow();
        if (row >= 0) {
            m_aSources.erase(m_aSources.begin() + row);
            RefreshList();
            m_pList->setCurrentRow(std::min(row, static_cast<int>(m_aSources.size()) - 1));
        }
    });
    connect(m_pUp, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(m_pDown, &QPushButton::clicked, this, [this] { Move(1); });
    UpdateEnabled();
    // The names by which tools that drive the window (tests, accessibility) find its fields.
    SetObjectNames({{m_pList, "list"},
                    {m_pAdd, "add"},
                    {m_pRemove, "remove"},
                    {m_pUp, "up"},
                    {m_pDown, "down"},
                    {m_pFind, "find"},
                    {m_pName, "name"},
                    {m_pUrl, "url"},
                    {m_pSubUrl, "subUrl"},
                    {m_pUser, "user"},
                    {m_pPassword, "password"},
                    {m_pTransport, "transport"},
                    {m_pCaFile, "caFile"},
                    {m_pTest, "test"},
                    {m_pTestAnswer, "testAnswer"},
                    {m_pUrlProblem, "urlProblem"}});
}

void CNetworkCamerasPage::BuildEditors() {
    auto* form = new QFormLayout;
    m_pName = new QLineEdit(this);
    m_pUrl = new QLineEdit(this);
    m_pSubUrl = new QLineEdit(this);
    m_pSubUrl->setPlaceholderText(
        tr("optional: a smaller stream of the camera to watch; the URL above then only "
           "records clips"));
    m_pUser = new QLineEdit(this);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pTransport = new QComboBox(this);
    m_pTransport->insertItem(TransportTcpIndex, tr("TCP"));
    m_pTransport->insertItem(TransportUdpIndex, tr("UDP"));
    m_pCaFile = new QLineEdit(this);
    m_pCaFile->setPlaceholderText(tr("https only: a PEM file of the camera's own certificate"));
    m_pTest = new QPushButton(tr("T&est"), this);
    m_pTestAnswer = MakeAnswerLabel(this);
    m_pUrlProblem = new QLabel(this);
    m_pUrlProblem->setStyleSheet(QStringLiteral("color: red"));
    // Hints wrap within the dialog's width instead of widening it.
    for (QLabel* label : {m_pUrlProblem, m_pTestAnswer}) {
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    form->addRow(tr("&Name:"), m_pName);
    form->addRow(tr("U&RL:"), m_pUrl);
    form->addRow(tr("Su&b-stream:"), m_pSubUrl);
    form->addRow(tr("U&ser:"), m_pUser);
    form->addRow(tr("&Password:"), m_pPassword);
    form->addRow(tr("RTSP &transport:"), m_pTransport);
    form->addRow(tr("&Certificate:"), m_pCaFile);
    auto* test = new QHBoxLayout;
    test->addWidget(m_pTest);
    test->addWidget(m_pTestAnswer, 1);
    form->addRow(test);
    static_cast<QVBoxLayout*>(layout())->addLayout(form);

    connect(m_pTest, &QPushButton::clicked, this, [this] { TestCurrent(); });
    for (QLineEdit* edit : {m_pName, m_pUser, m_pPassword, m_pCaFile}) {
        connect(edit, &QLineEdit::textEdited, this, [this] { TakeEdits(); });
    }
    for (auto [edit, url] : {std::pair{m_pUrl, &CNetworkSource::strUrl},
                             std::pair{m_pSubUrl, &CNetworkSource::strSubUrl}}) {
        connect(edit, &QLineEdit::textEdited, this, [this] { TakeEdits(); });
        connect(edit, &QLineEdit::editingFinished, this, [this, url] { OnUrlEdited(url); });
    }
    connect(m_pTransport, &QComboBox::currentIndexChanged, this, [this] { TakeEdits(); });
}

void CNetworkCamerasPage::Load(const CAppConfig& config) {
    m_aSources = ReadNetworkSources(config);
    RefreshList();
    m_pList->setCurrentRow(m_aSources.empty() ? -1 : 0);
    ShowCurrent();
}

void CNetworkCamerasPage::Save(CAppConfig& config) const {
    WriteNetworkSources(config, m_aSources);
}

CNetworkSource* CNetworkCamerasPage::Current() {
    const int row = m_pList->currentRow();
    return row >= 0 && row < static_cast<int>(m_aSources.size()) ? &m_aSources[size_t(row)]
                                                                 : nullptr;
}

void CNetworkCamerasPage::RefreshList() {
    const int row = m_pList->currentRow();
    m_pList->blockSignals(true);
    m_pList->clear();
    for (const CNetworkSource& source : m_aSources) {
        m_pList->addItem(ListText(source));
    }
    m_pList->setCurrentRow(std::min(row, m_pList->count() - 1));
    m_pList->blockSignals(false);
}

void CNetworkCamerasPage::ShowCurrent() {
    const CNetworkSource* source = Current();
    const CNetworkSource empty;
    const CNetworkSource& shown = source != nullptr ? *source : empty;
    m_bShowing = true;
    m_pName->setText(QString::fromStdString(shown.strName));
    m_pUrl->setText(QString::fromStdString(shown.strUrl));
    m_pSubUrl->setText(QString::fromStdString(shown.strSubUrl));
    m_pUser->setText(QString::fromStdString(shown.strUser));
    m_pPassword->setText(QString::fromStdString(shown.strPassword));
    m_pTransport->setCurrentIndex(shown.eTransport == ENetworkTransport::Udp ? TransportUdpIndex
                                                                             : TransportTcpIndex);
    m_pCaFile->setText(QString::fromStdString(shown.strCaFile));
    m_pTestAnswer->clear();
    m_bShowing = false;
    UpdateEnabled();
}

void CNetworkCamerasPage::UpdateEnabled() {
    const CNetworkSource* source = Current();
    const int row = m_pList->currentRow();
    for (QWidget* editor : std::initializer_list<QWidget*>{m_pName, m_pUrl, m_pSubUrl, m_pUser,
                                                           m_pPassword, m_pRemove}) {
        editor->setEnabled(source != nullptr);
    }
    m_pCaFile->setEnabled(source != nullptr && IsHttpsUrl(source->strUrl));
    m_pTest->setEnabled(source != nullptr && IsNetworkUrl(source->strUrl));
    m_pTransport->setEnabled(source != nullptr && IsRtspUrl(source->strUrl));
    m_pUp->setEnabled(source != nullptr && row > 0);
    m_pDown->setEnabled(source != nullptr && row + 1 < static_cast<int>(m_aSources.size()));
    const bool bad = source != nullptr && !IsNetworkUrl(source->strUrl);
    const bool badSub = source != nullptr && !source->strSubUrl.empty() && !source->HasSubStream();
    m_pUrlProblem->setText(
        bad      ? tr("The URL must start with rtsp://, http:// or https:// and name a host; "
                           "this camera is not used until it does.")
        : badSub ? tr("The sub-stream must start with rtsp://, http:// or https:// and name a "
                      "host; until it does, the camera watches its main stream.")
                 : QString());
}

void CNetworkCamerasPage::TakeEdits() {
    CNetworkSource* source = Current();
    if (m_bShowing || source == nullptr) {
        return;
    }
    source->strName = m_pName->text().trimmed().toStdString();
    source->strUrl = m_pUrl->text().trimmed().toStdString();
    source->strSubUrl = m_pSubUrl->text().trimmed().toStdString();
    source->strUser = m_pUser->text().toStdString();
    source->strPassword = m_pPassword->text().toStdString();
    source->eTransport = m_pTransport->currentIndex() == TransportUdpIndex ? ENetworkTransport::Udp
                                                                           : ENetworkTransport::Tcp;
    source->strCaFile = m_pCaFile->text().trimmed().toStdString();
    m_pList->item(m_pList->currentRow())->setText(ListText(*source));
    UpdateEnabled();
}

void CNetworkCamerasPage::OnUrlEdited(std::string CNetworkSource::*url) {
    CNetworkSource* source = Current();
    std::string user;
    std::string password;
    if (source == nullptr || !SplitCredentials(source->*url, user, password)) {
        return;
    }
    // The login leaves the URL for the fields, where the password is masked. Both streams
    // share one login: one typed into the sub-stream fills empty fields only.
    source->*url = StripCredentials(source->*url);
    if (url == &CNetworkSource::strUrl || source->strUser.empty()) {
        source->strUser = user;
        source->strPassword = password;
    }
    ShowCurrent();
    m_pList->item(m_pList->currentRow())->setText(ListText(*source));
}

void CNetworkCamerasPage::TestCurrent() {
    const CNetworkSource* source = Current();
    if (source == nullptr) {
        return;
    }
    m_pTest->setEnabled(false);
    m_pTestAnswer->setText(tr("Connecting..."));
    RunServerProbe<CNetworkCamerasPage>(
        this,
        [camera = *source, &clock = m_clock](std::string& answer,
                                             const std::atomic<bool>& /*abort*/) {
            return ProbeNetworkSource(camera, clock, answer);
        },
        &CNetworkCamerasPage::OnTested);
}

void CNetworkCamerasPage::OnTested(bool ok, const QString& answer) {
    m_pTestAnswer->setText(ok ? tr("Works: %1").arg(answer) : tr("No picture: %1").arg(answer));
    UpdateEnabled();
}

void CNetworkCamerasPage::Move(int step) {
    const int row = m_pList->currentRow();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= static_cast<int>(m_aSources.size())) {
        return;
    }
    std::swap(m_aSources[size_t(row)], m_aSources[size_t(target)]);
    RefreshList();
    m_pList->setCurrentRow(target);
}

void CNetworkCamerasPage::AddCamera(const CNetworkSource& source) {
    m_aSources.push_back(source);
    RefreshList();
    m_pList->setCurrentRow(static_cast<int>(m_aSources.size()) - 1);
}

void CNetworkCamerasPage::FindCameras() {
    auto* dialog = new CFindCamerasDlg(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &CFindCamerasDlg::CameraChosen, this,
            [this](const CNetworkSource& source) { AddCamera(source); });
    dialog->open();
}

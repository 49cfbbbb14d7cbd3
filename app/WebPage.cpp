#include "app/WebPage.h"

#include "platform/AppConfig.h"
#include "platform/Text.h"
#include "settings_ui/ObjectNames.h"
#include "web/WebCertificate.h"
#include "web/WebSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr const char* DefaultListen = "0.0.0.0:8443";
constexpr int ColumnName = 0;
constexpr int ColumnRole = 1;
constexpr int ColumnCameras = 2;

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

std::string JoinCameras(const std::vector<std::string>& cameras) {
    std::string list;
    for (const std::string& camera : cameras) {
        list += (list.empty() ? "" : ", ") + camera;
    }
    return list;
}

} // namespace

CWebUserDlg::CWebUserDlg(QWidget* parent, const CWebUser* user) : QDialog(parent) {
    setWindowTitle(user ? tr("Web user %1").arg(QString::fromStdString(user->strName))
                        : tr("New web user"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_pName = new QLineEdit(this);
    m_pRole = new QComboBox(this);
    m_pRole->addItem(tr("Admin: every camera"));
    m_pRole->addItem(tr("Viewer: the cameras listed"));
    m_pCameras = new QLineEdit(this);
    m_pCameras->setPlaceholderText(tr("camera names, comma-separated"));
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pAgain = new QLineEdit(this);
    m_pAgain->setEchoMode(QLineEdit::Password);
    form->addRow(tr("&Name:"), m_pName);
    form->addRow(tr("&Role:"), m_pRole);
    form->addRow(tr("&Cameras:"), m_pCameras);
    form->addRow(tr("&Password:"), m_pPassword);
    form->addRow(tr("&Again:"), m_pAgain);
    layout->addLayout(form);
    m_pError = new QLabel(this);
    m_pError->setTextFormat(Qt::PlainText);
    m_pError->setWordWrap(true);
    layout->addWidget(m_pError);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CWebUserDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CWebUserDlg::reject);
    connect(m_pRole, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_pCameras->setEnabled(index == 1); });
    if (user) {
        m_pName->setText(QString::fromStdString(user->strName));
        m_pName->setReadOnly(true);
        m_pRole->setCurrentIndex(user->eRole == EWebRole::Admin ? 0 : 1);
        m_pCameras->setText(QString::fromStdString(JoinCameras(user->aCameras)));
    }
    m_pCameras->setEnabled(m_pRole->currentIndex() == 1);
    // The names by which tools that drive the window (tests, accessibility) find its fields.
    SetObjectNames({{m_pName, "name"},
                    {m_pRole, "role"},
                    {m_pCameras, "cameras"},
                    {m_pPassword, "password"},
                    {m_pAgain, "again"},
                    {m_pError, "error"}});
}

void CWebUserDlg::accept() {
    CWebUser user;
    user.strName = Trim(Text(m_pName));
    user.eRole = m_pRole->currentIndex() == 0 ? EWebRole::Admin : EWebRole::Viewer;
    if (user.eRole == EWebRole::Viewer) {
        user.aCameras = SplitCameraList(Text(m_pCameras));
    }
    std::string error;
    if (!ValidWebUserName(user.strName)) {
        error = tr("A name is 1 to 64 letters, digits, '.', '_', '-' or '@'.").toStdString();
    } else if (user.eRole == EWebRole::Viewer && user.aCameras.empty()) {
        error = tr("A viewer needs the names of its cameras.").toStdString();
    } else if (m_pPassword->text().isEmpty()) {
        error = tr("The password is empty.").toStdString();
    } else if (m_pPassword->text() != m_pAgain->text()) {
        error = tr("The two passwords differ.").toStdString();
    } else if (!HashWebPassword(Text(m_pPassword), user.strHash, error)) {
        error = tr("The password cannot be hashed: %1")
                    .arg(QString::fromStdString(error))
                    .toStdString();
    }
    m_pPassword->clear();
    m_pAgain->clear();
    if (!error.empty()) {
        m_pError->setText(QString::fromStdString(error));
        return;
    }
    m_user = std::move(user);
    QDialog::accept();
}

CWebPage::CWebPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    m_pEnabled = new QCheckBox(tr("&Serve the web view"), this);
    layout->addWidget(m_pEnabled);
    auto* form = new QFormLayout;
    m_pListen = new QLineEdit(this);
    m_pListen->setPlaceholderText(QString::fromLatin1(DefaultListen));
    m_pAddressNote = new QLabel(this);
    m_pAddressNote->setTextFormat(Qt::PlainText);
    m_pAddressNote->setWordWrap(true);
    m_pFps = new QSpinBox(this);
    m_pFps->setRange(MinWebFps, MaxWebFps);
    m_pFps->setSuffix(tr(" pictures a second"));
    m_pWidth = new QSpinBox(this);
    m_pWidth->setRange(MinWebWidth, MaxWebWidth);
    m_pWidth->setSuffix(tr(" pixels"));
    m_pCert = new QLineEdit(this);
    m_pCert->setPlaceholderText(tr("empty: a self-signed certificate made at the first start"));
    m_pKey = new QLineEdit(this);
    m_pFingerprint = new QLabel(this);
    m_pFingerprint->setTextFormat(Qt::PlainText);
    m_pFingerprint->setWordWrap(true);
    m_pFingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(tr("&Address:"), m_pListen);
    form->addRow(QString(), m_pAddressNote);
    form->addRow(tr("Live &rate:"), m_pFps);
    form->addRow(tr("Live &width:"), m_pWidth);
    form->addRow(tr("&Certificate:"), m_pCert);
    form->addRow(tr("&Key:"), m_pKey);
    form->addRow(tr("Fingerprint:"), m_pFingerprint);
    layout->addLayout(form);

    m_pUsers = new QTableWidget(0, 3, this);
    m_pUsers->setHorizontalHeaderLabels({tr("User"), tr("Role"), tr("Cameras")});
    m_pUsers->horizontalHeader()->setStretchLastSection(true);
    m_pUsers->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pUsers->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_pUsers);
    auto* buttons = new QHBoxLayout;
    m_pAdd = new QPushButton(tr("A&dd user..."), this);
    m_pChange = new QPushButton(tr("&Password..."), this);
    m_pRemove = new QPushButton(tr("Re&move"), this);
    buttons->addWidget(m_pAdd);
    buttons->addWidget(m_pChange);
    buttons->addWidget(m_pRemove);
    buttons->addStretch();
    layout->addLayout(buttons);

    connect(m_pEnabled, &QCheckBox::toggled, this, [this] { UpdateNotes(); });
    connect(m_pListen, &QLineEdit::textChanged, this, [this] { UpdateNotes(); });
    connect(m_pCert, &QLineEdit::textChanged, this, [this] { UpdateNotes(); });
    connect(m_pAdd, &QPushButton::clicked, this, &CWebPage::OnAdd);
    connect(m_pChange, &QPushButton::clicked, this, &CWebPage::OnChange);
    connect(m_pRemove, &QPushButton::clicked, this, &CWebPage::OnRemove);
    SetObjectNames({{m_pEnabled, "enabled"},
                    {m_pListen, "listen"},
                    {m_pAddressNote, "addressNote"},
                    {m_pFps, "fps"},
                    {m_pWidth, "width"},
                    {m_pCert, "cert"},
                    {m_pKey, "key"},
                    {m_pFingerprint, "fingerprint"},
                    {m_pUsers, "users"},
                    {m_pAdd, "add"},
                    {m_pChange, "change"},
                    {m_pRemove, "remove"}});
}

void CWebPage::Load(const CAppConfig& config) {
    const CWebSettings settings = CWebSettings::FromConfig(config);
    m_pEnabled->setChecked(!settings.strListen.empty());
    m_pListen->setText(QString::fromStdString(settings.strListen));
    m_pFps->setValue(settings.nFps);
    m_pWidth->setValue(settings.nWidth);
    m_pCert->setText(QString::fromStdString(settings.strCert));
    m_pKey->setText(QString::fromStdString(settings.strKey));
    m_aUsers = ReadWebUsers(config);
    m_aRemoved.clear();
    ShowUsers();
    UpdateNotes();
}

void CWebPage::Save(CAppConfig& config) const {
    const std::string listen = Trim(Text(m_pListen));
    if (m_pEnabled->isChecked()) {
        config.Set(WebSection, "listen", listen.empty() ? DefaultListen : listen);
    } else {
        config.Remove(WebSection, "listen");
    }
    config.Set(WebSection, "web_fps", std::to_string(m_pFps->value()));
    config.Set(WebSection, "web_width", std::to_string(m_pWidth->value()));
    const std::string cert = Trim(Text(m_pCert));
    const std::string key = Trim(Text(m_pKey));
    cert.empty() ? config.Remove(WebSection, "cert") : config.Set(WebSection, "cert", cert);
    key.empty() ? config.Remove(WebSection, "key") : config.Set(WebSection, "key", key);
    for (const std::string& name : m_aRemoved) {
        RemoveWebUser(config, name);
    }
    for (const CWebUser& user : m_aUsers) {
        WriteWebUser(config, user);
    }
}

void CWebPage::SetUser(const CWebUser& user) {
    const auto same = std::find_if(m_aUsers.begin(), m_aUsers.end(),
                                   [&](const CWebUser& u) { return u.strName == user.strName; });
    if (same != m_aUsers.end()) {
        *same = user;
    } else {
        m_aUsers.push_back(user);
    }
    std::erase(m_aRemoved, user.strName);
    ShowUsers();
}

void CWebPage::ShowUsers() {
    m_pUsers->setRowCount(int(m_aUsers.size()));
    for (int row = 0; row < int(m_aUsers.size()); ++row) {
        const CWebUser& user = m_aUsers[size_t(row)];
        const bool admin = user.eRole == EWebRole::Admin;
        m_pUsers->setItem(row, ColumnName,
                          new QTableWidgetItem(QString::fromStdString(user.strName)));
        m_pUsers->setItem(row, ColumnRole,
                          new QTableWidgetItem(admin ? tr("admin") : tr("viewer")));
        m_pUsers->setItem(
            row, ColumnCameras,
            new QTableWidgetItem(admin ? tr("every camera")
                                       : QString::fromStdString(JoinCameras(user.aCameras))));
    }
    const bool any = !m_aUsers.empty();
    m_pChange->setEnabled(any);
    m_pRemove->setEnabled(any);
    UpdateNotes();
}

void CWebPage::UpdateNotes() {
    const bool on = m_pEnabled->isChecked();
    for (QWidget* widget : {static_cast<QWidget*>(m_pListen), static_cast<QWidget*>(m_pFps),
                            static_cast<QWidget*>(m_pWidth), static_cast<QWidget*>(m_pCert),
                            static_cast<QWidget*>(m_pKey)}) {
        widget->setEnabled(on);
    }
    const std::string text = Trim(Text(m_pListen));
    CListenAddress address;
    std::string error;
    if (!on) {
        m_pAddressNote->setText(tr("The web view is off."));
    } else if (!ParseListenAddress(text.empty() ? DefaultListen : text, address, error)) {
        m_pAddressNote->setText(QString::fromStdString(error));
    } else if (m_aUsers.empty()) {
        m_pAddressNote->setText(tr("Add a user: without one the web view does not start."));
    } else {
        m_pAddressNote->setText(address.Loopback() && Text(m_pCert).empty()
                                    ? tr("Plain HTTP, on this machine only.")
                                    : tr("HTTPS only."));
    }
    const std::string cert =
        Text(m_pCert).empty() ? WebConfigFolder() + "/cert.pem" : Trim(Text(m_pCert));
    const std::string fingerprint = CertificateFingerprint(cert);
    m_pFingerprint->setText(fingerprint.empty()
                                ? tr("none yet: the certificate is made at the first start")
                                : QStringLiteral("SHA-256 ") + QString::fromStdString(fingerprint));
}

void CWebPage::OnAdd() {
    CWebUserDlg dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        SetUser(dialog.User());
    }
}

void CWebPage::OnChange() {
    const int row = m_pUsers->currentRow();
    if (row < 0 || row >= int(m_aUsers.size())) {
        return;
    }
    CWebUserDlg dialog(this, &m_aUsers[size_t(row)]);
    if (dialog.exec() == QDialog::Accepted) {
        SetUser(dialog.User());
    }
}

void CWebPage::OnRemove() {
    const int row = m_pUsers->currentRow();
    if (row < 0 || row >= int(m_aUsers.size())) {
        return;
    }
    m_aRemoved.push_back(m_aUsers[size_t(row)].strName);
    m_aUsers.erase(m_aUsers.begin() + row);
    ShowUsers();
}

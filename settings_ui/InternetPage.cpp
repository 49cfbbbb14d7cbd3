#include "settings_ui/InternetPage.h"

#include "settings_ui/ObjectNames.h"
#include "settings_ui/PageHelpers.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

CInternetPage::CInternetPage(CCameraSettings* pRecord, IVideoSources* pSources,
                             CCameraSheet* pSheet, QWidget* parent)
    : CSettingsPage(pRecord, pSources, pSheet, parent) {
    auto* pFtp = new QGroupBox(tr(" FTP "), this);
    m_pServerEdit = new QLineEdit(pFtp);
    m_pDirEdit = new QLineEdit(pFtp);
    m_pAnonymous = new QRadioButton(tr("Anonymous"), pFtp);
    m_pUserName = new QRadioButton(tr("User Name:"), pFtp);
    m_pUserEdit = new QLineEdit(pFtp);
    m_pPasswordEdit = new QLineEdit(pFtp);
    m_pPasswordEdit->setEchoMode(QLineEdit::Password);
    m_pPassive = new QCheckBox(tr("Passive mode"), pFtp);
    m_pPassive->setToolTip(tr("This computer opens the data connections: for a server "
                              "that cannot connect back through a router or firewall"));

    auto* pFtpLayout = new QFormLayout(pFtp);
    pFtpLayout->addRow(tr("Server:"), m_pServerEdit);
    pFtpLayout->addRow(tr("Directory:"), m_pDirEdit);
    pFtpLayout->addRow(m_pAnonymous);
    pFtpLayout->addRow(m_pUserName, m_pUserEdit);
    pFtpLayout->addRow(tr("Password:"), m_pPasswordEdit);
    pFtpLayout->addRow(m_pPassive);

    auto* pMail = new QGroupBox(tr(" e-mail "), this);
    m_pFromEdit = new QLineEdit(pMail);
    m_pSubjectEdit = new QLineEdit(pMail);
    m_pToEdit = new QLineEdit(pMail);
    m_pCcEdit = new QLineEdit(pMail);
    auto* pMailLayout = new QFormLayout(pMail);
    pMailLayout->addRow(tr("From:"), m_pFromEdit);
    pMailLayout->addRow(tr("Subject:"), m_pSubjectEdit);
    pMailLayout->addRow(tr("To:"), m_pToEdit);
    pMailLayout->addRow(tr("Cc:"), m_pCcEdit);
    pMailLayout->addRow(new QLabel(tr("Use ';' for multiple e-mail addresses"), pMail));

    // Side by side, so that the page fits the sheet's tab area.
    auto* pLayout = new QHBoxLayout(this);
    pLayout->addWidget(pFtp, 0, Qt::AlignTop);
    pLayout->addWidget(pMail, 0, Qt::AlignTop);

    connect(m_pAnonymous, &QRadioButton::clicked, this, [this] { SetLogin(true); });
    connect(m_pUserName, &QRadioButton::clicked, this, [this] { SetLogin(false); });
    connect(m_pPassive, &QCheckBox::clicked, this,
            [this](bool bChecked) { m_pRecord->SetExtensionInt(FtpPassiveKey, bChecked ? 1 : 0); });

    const CCameraSettings& r = *m_pRecord;
    PutText(m_pServerEdit, r.m_szFtpServer);
    PutText(m_pDirEdit, r.m_szFtpDir);
    PutText(m_pUserEdit, r.m_szFtpUser);
    PutText(m_pPasswordEdit, r.m_szFtpPassword);
    PutText(m_pFromEdit, r.m_szMailFrom);
    PutText(m_pSubjectEdit, r.m_szMailSubject);
    PutText(m_pToEdit, r.m_szMailTo);
    PutText(m_pCcEdit, r.m_szMailCc);
    m_pPassive->setChecked(r.ExtensionInt(FtpPassiveKey) == 1);
    UpdateControls();
    adjustSize();
    // The names by which tools that drive the window (tests, accessibility) find its fields.
    SetObjectNames({{m_pServerEdit, "serverEdit"},
                    {m_pDirEdit, "dirEdit"},
                    {m_pAnonymous, "anonymous"},
                    {m_pUserName, "userName"},
                    {m_pUserEdit, "userEdit"},
                    {m_pPasswordEdit, "passwordEdit"},
                    {m_pPassive, "passive"},
                    {m_pFromEdit, "fromEdit"},
                    {m_pSubjectEdit, "subjectEdit"},
                    {m_pToEdit, "toEdit"},
                    {m_pCcEdit, "ccEdit"}});
}

void CInternetPage::SetLogin(bool bAnonymous) {
    m_pRecord->m_bFtpAnonymous = bAnonymous ? 1 : 0;
    m_pRecord->m_bFtpUserName = bAnonymous ? 0 : 1;
    UpdateControls();
}

void CInternetPage::UpdateControls() {
    CCameraSettings& r = *m_pRecord;
    const QList<QWidget*> ftpControls{m_pServerEdit, m_pDirEdit,      m_pAnonymous, m_pUserName,
                                      m_pUserEdit,   m_pPasswordEdit, m_pPassive};
    const QList<QWidget*> mailControls{m_pFromEdit, m_pSubjectEdit, m_pToEdit, m_pCcEdit};
    if (!SourceChosen() || !AnyTriggerOn(r)) {
        EnableAll(ftpControls, false);
        EnableAll(mailControls, false);
        return;
    }

    if (r.m_bMotionFtp != 0 || r.m_bScheduleFtp != 0) {
        EnableAll(ftpControls, true);
        const bool bNamed = !IsSet(r.m_bFtpAnonymous);
        m_pUserEdit->setEnabled(bNamed);
        m_pPasswordEdit->setEnabled(bNamed);
        TakeText(r.m_szFtpServer, m_pServerEdit);
        TakeText(r.m_szFtpDir, m_pDirEdit);
        TakeText(r.m_szFtpUser, m_pUserEdit);
        TakeText(r.m_szFtpPassword, m_pPasswordEdit);
        SetCheck(m_pAnonymous, r.m_bFtpAnonymous);
        SetCheck(m_pUserName, r.m_bFtpUserName);
    } else {
        EnableAll(ftpControls, false);
    }

    const bool bMail = r.m_bMotionEmail != 0 || r.m_bScheduleEmail != 0;
    EnableAll(mailControls, bMail);
    if (bMail) {
        TakeText(r.m_szMailFrom, m_pFromEdit);
        TakeText(r.m_szMailTo, m_pToEdit);
        TakeText(r.m_szMailCc, m_pCcEdit);
        TakeText(r.m_szMailSubject, m_pSubjectEdit);
    }
}

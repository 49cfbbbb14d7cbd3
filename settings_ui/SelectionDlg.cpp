#include "settings_ui/SelectionDlg.h"

#include "settings_ui/PageHelpers.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CSelectionDlg::CSelectionDlg(int nMode, QLineEdit* pCallerEdit, QWidget* parent)
    : QDialog(parent), m_pCallerEdit(pCallerEdit) {
    setWindowTitle(nMode == PickDirectory ? tr("Select Directory") : tr("Select Program"));
    setModal(true);

    auto* pTreeGroup = new QGroupBox(tr(" Directory Structure "), this);
    auto* pActionGroup = new QGroupBox(tr(" Action "), this);
    m_pPathEdit = new QLineEdit(pActionGroup);
    m_pPathEdit->setText(CutSettingText(pCallerEdit ? pCallerEdit->text() : QString()));
    m_pTree = new CDirTreeCtrl(nMode, m_pPathEdit, pTreeGroup);

    auto* pTreeLayout = new QVBoxLayout(pTreeGroup);
    pTreeLayout->addWidget(m_pTree);
    auto* pActionLayout = new QVBoxLayout(pActionGroup);
    pActionLayout->addWidget(m_pPathEdit);

    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    pButtons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    pButtons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(pButtons, &QDialogButtonBox::accepted, this, &CSelectionDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &CSelectionDlg::reject);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pTreeGroup, 1);
    pLayout->addWidget(pActionGroup);
    pLayout->addWidget(pButtons);
    resize(360, 420);

    m_pTree->SelectPath(m_pPathEdit->text());
}

int CSelectionDlg::Browse(int nMode, QLineEdit* pCallerEdit, QWidget* parent) {
    CSelectionDlg dialog(nMode, pCallerEdit, parent);
    return dialog.exec();
}

void CSelectionDlg::accept() {
    if (m_pCallerEdit) {
        m_pCallerEdit->setText(CutSettingText(m_pPathEdit->text()));
    }
    QDialog::accept();
}

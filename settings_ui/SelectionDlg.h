#pragma once

#include "settings_ui/DirTreeCtrl.h"

#include <QDialog>

class QLineEdit;

// The directory and program picker. It starts at the path in the caller's edit and, when
// accepted, writes the chosen path back into that edit; cancelled, it leaves it alone.
class CSelectionDlg : public QDialog {
    Q_OBJECT
public:
    // nMode: PickDirectory (1) or any other value for a program.
    CSelectionDlg(int nMode, QLineEdit* pCallerEdit, QWidget* parent);

    // Runs the picker modally on pCallerEdit; the caller reads its edit afterwards,
    // whatever the result.
    static int Browse(int nMode, QLineEdit* pCallerEdit, QWidget* parent);

    void accept() override;

    CDirTreeCtrl* Tree() const { return m_pTree; }
    QLineEdit* PathEdit() const { return m_pPathEdit; }

private:
    QLineEdit* m_pCallerEdit;
    QLineEdit* m_pPathEdit;
    CDirTreeCtrl* m_pTree;
};

#pragma once

#include "web/WebUsers.h"

#include <QDialog>
#include <QWidget>
#include <vector>

class CAppConfig;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// One user of the web view as Preferences makes it: name, role, a viewer's cameras and the
// password typed twice (masked), hashed on OK; the password itself is kept nowhere.
class CWebUserDlg : public QDialog {
    Q_OBJECT
public:
    // A new user, or, with user given, a new password (and rights) for that user.
    CWebUserDlg(QWidget* parent, const CWebUser* user = nullptr);

    void accept() override;
    // The user as accepted, with the hash of its password.
    const CWebUser& User() const { return m_user; }

private:
    QLineEdit* m_pName;
    QComboBox* m_pRole;
    QLineEdit* m_pCameras;
    QLineEdit* m_pPassword;
    QLineEdit* m_pAgain;
    QLabel* m_pError;
    CWebUser m_user;
};

// "Web" page of the Preferences dialog: the [web] section of ombrelix.conf (whether and
// where the web view listens, its certificate, the rate and width of its live pictures) and
// its users. Shows the certificate's fingerprint, so a browser's warning can be checked.
class CWebPage : public QWidget {
    Q_OBJECT
public:
    explicit CWebPage(QWidget* parent);

    void Load(const CAppConfig& config);
    // Writes the [web] keys and the users; every other line of the file stays.
    void Save(CAppConfig& config) const;

    const std::vector<CWebUser>& Users() const { return m_aUsers; }
    // Adds the user or replaces the one of its name.
    void SetUser(const CWebUser& user);

private:
    QCheckBox* m_pEnabled;
    QLineEdit* m_pListen;
    QLabel* m_pAddressNote;
    QSpinBox* m_pFps;
    QSpinBox* m_pWidth;
    QLineEdit* m_pCert;
    QLineEdit* m_pKey;
    QLabel* m_pFingerprint;
    QTableWidget* m_pUsers;
    QPushButton* m_pAdd;
    QPushButton* m_pChange;
    QPushButton* m_pRemove;

    void ShowUsers();
    void UpdateNotes();
    void OnAdd();
    void OnChange();
    void OnRemove();

    std::vector<CWebUser> m_aUsers;
    std::vector<std::string> m_aRemoved; // users to take out of the file on Save
};

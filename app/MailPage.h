#pragma once

#include <QWidget>

class CAppConfig;
struct CMailServer;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "E-mail" page of the Preferences dialog: the [mail] section of ombrelix.conf (server
// URL, login, STARTTLS, the quiet interval between mails) and a "Send test" button that
// mails a test to an address and shows the server's answer. The password is typed into a
// masked field and shown nowhere else.
class IClock;

class CMailPage : public QWidget {
    Q_OBJECT
public:
    // clock dates the test mail; it outlives the page.
    CMailPage(QWidget* parent, const IClock& clock);

    void Load(const CAppConfig& config);
    void Save(CAppConfig& config) const;

private:
    QLineEdit* m_pServer;
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
    QCheckBox* m_pStartTls;
    QSpinBox* m_pInterval;
    QCheckBox* m_pPerPeriod;
    QLineEdit* m_pTestAddress;
    QPushButton* m_pSendTest;
    QLabel* m_pAnswer;

    CMailServer Server() const;
    const IClock& m_clock;
    void OnSendTest();
    void ShowAnswer(bool ok, const QString& answer);
};

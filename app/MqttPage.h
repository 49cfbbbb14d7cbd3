#pragma once

#include <QWidget>

class CAppConfig;
struct CMqttBroker;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "MQTT" page of the Preferences dialog: the [mqtt] section of ombrelix.conf (broker host
// and port, login, TLS, topic prefix) and a "Test connection" button that shows the
// broker's answer. The password is typed into a masked field and shown nowhere else.
class CMqttPage : public QWidget {
    Q_OBJECT
public:
    explicit CMqttPage(QWidget* parent);

    void Load(const CAppConfig& config);
    void Save(CAppConfig& config) const;

private:
    QLineEdit* m_pHost;
    QSpinBox* m_pPort;
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
    QCheckBox* m_pTls;
    QLineEdit* m_pTopic;
    QPushButton* m_pTest;
    QLabel* m_pAnswer;

    CMqttBroker Broker() const;
    void OnTest();
    void ShowAnswer(bool ok, const QString& answer);
};

#pragma once

#include "drivers/NetworkSource.h"

#include <QWidget>
#include <vector>

class CAppConfig;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// "Network cameras" page of the Preferences dialog: the list of network sources (name,
// URL, optional sub-stream, user and password, RTSP transport, the camera's own
// certificate) kept in
// ombrelix.conf [sources]; Test opens the camera off the UI thread and says what it sends. They
// take the source rows after the local ones, in this order. The password is typed into a
// masked field and shown nowhere else; a login typed into the URL moves into the fields.
// "Find cameras" adds an ONVIF camera found on the network.
class IClock;

class CNetworkCamerasPage : public QWidget {
    Q_OBJECT
public:
    // Test waits for a camera on clock, which outlives the page.
    CNetworkCamerasPage(QWidget* parent, const IClock& clock);

    void Load(const CAppConfig& config);
    void Save(CAppConfig& config) const;
    const std::vector<CNetworkSource>& Sources() const { return m_aSources; }

private:
    QListWidget* m_pList;
    QPushButton* m_pAdd;
    QPushButton* m_pRemove;
    QPushButton* m_pUp;
    QPushButton* m_pDown;
    QPushButton* m_pFind;
    QLineEdit* m_pName;
    QLineEdit* m_pUrl;
    QLineEdit* m_pSubUrl;
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
    QComboBox* m_pTransport;
    QLineEdit* m_pCaFile;
    QPushButton* m_pTest;
    QLabel* m_pTestAnswer;
    QLabel* m_pUrlProblem;

    const IClock& m_clock;

    void BuildEditors();
    void RefreshList();
    void ShowCurrent();
    void UpdateEnabled();
    // Takes the editors' text into the current entry.
    void TakeEdits();
    // A login typed into a URL moves into the fields.
    void OnUrlEdited(std::string CNetworkSource::*url);
    void Move(int step);
    void TestCurrent();
    void OnTested(bool ok, const QString& answer);
    void FindCameras();
    void AddCamera(const CNetworkSource& source);
    CNetworkSource* Current();

    std::vector<CNetworkSource> m_aSources;
    bool m_bShowing = false; // editors are being filled, not edited
};

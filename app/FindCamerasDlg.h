#pragma once

#include "drivers/NetworkSource.h"
#include "net/OnvifClient.h"
#include "net/WsDiscovery.h"

#include <QDialog>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// "Find cameras" of the Network cameras page: lists the ONVIF cameras that answer on the
// local network, asks the one picked (with the login typed) for its streams, and hands the
// camera to the page. Both the search and the question run off the UI thread.
class CFindCamerasDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFindCamerasDlg(QWidget* parent);

signals:
    // The camera picked, with its URL and login, to add to the list.
    void CameraChosen(const CNetworkSource& source);

private:
    QListWidget* m_pFound;
    QPushButton* m_pSearch;
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
    QPushButton* m_pAsk;
    QComboBox* m_pWatch; // which of the camera's URLs Ombrelix watches
    QLabel* m_pAnswer;
    QPushButton* m_pAdd;

    struct CFound {
        COnvifDiscovery found;
        std::string strError;
    };
    struct CAsked {
        bool bOk = false;
        COnvifStreams streams;
        std::string strError;
    };

    void Search();
    void ShowFound(int request, const CFound& result);
    void Ask();
    void ShowStreams(int request, const CAsked& result);
    // A new pick or login makes the streams asked before (or being asked) count no more.
    void OnPickChanged();
    void ForgetStreams();
    void UpdateEnabled();
    void Choose();
    CNetworkSource ChosenSource() const;

    std::vector<COnvifDevice> m_aDevices;
    COnvifStreams m_streams;
    bool m_bHaveStreams = false;
    bool m_bSearching = false;
    bool m_bAsking = false;
    int m_nRequest = 0; // answers of an earlier search or question are dropped
};

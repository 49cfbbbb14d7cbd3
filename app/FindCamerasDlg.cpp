#include "app/FindCamerasDlg.h"

#include "app/ServerProbe.h"
#include "settings_ui/ObjectNames.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The name a found camera gets in the list of network cameras.
std::string SourceName(const COnvifDevice& device) {
    if (!device.strName.empty()) {
        return device.strName;
    }
    const std::string product =
        device.strMaker + (device.strMaker.empty() ? "" : " ") + device.strModel;
    return product.empty() ? device.strAddress : product;
}

} // namespace

CFindCamerasDlg::CFindCamerasDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Find cameras"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("ONVIF cameras that answer on this network:"), this));
    m_pFound = new QListWidget(this);
    layout->addWidget(m_pFound, 1);
    m_pSearch = new QPushButton(tr("&Search again"), this);
    auto* searchRow = new QHBoxLayout;
    searchRow->addStretch();
    searchRow->addWidget(m_pSearch);
    layout->addLayout(searchRow);

    auto* form = new QFormLayout;
    m_pUser = new QLineEdit(this);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pAsk = new QPushButton(tr("&Ask the camera"), this);
    m_pWatch = new QComboBox(this);
    form->addRow(tr("U&ser:"), m_pUser);
    form->addRow(tr("&Password:"), m_pPassword);
    form->addRow(QString(), m_pAsk);
    form->addRow(tr("&Watch:"), m_pWatch);
    layout->addLayout(form);
    m_pAnswer = MakeAnswerLabel(this);
    layout->addWidget(m_pAnswer);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_pAdd = buttons->addButton(tr("A&dd camera"), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);

    connect(m_pSearch, &QPushButton::clicked, this, [this] { Search(); });
    connect(m_pAsk, &QPushButton::clicked, this, [this] { Ask(); });
    connect(m_pFound, &QListWidget::currentRowChanged, this, [this] { OnPickChanged(); });
    for (QLineEdit* edit : {m_pUser, m_pPassword}) {
        connect(edit, &QLineEdit::textEdited, this, [this] { OnPickChanged(); });
    }
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Choose(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Search();
    // The names by which tools that drive the window (tests, accessibility) find its fields.
    SetObjectNames({{m_pFound, "findFound"},
                    {m_pSearch, "findSearch"},
                    {m_pUser, "findUser"},
                    {m_pPassword, "findPassword"},
                    {m_pAsk, "findAsk"},
                    {m_pWatch, "findWatch"},
                    {m_pAnswer, "findAnswer"},
                    {m_pAdd, "findAdd"}});
}

void CFindCamerasDlg::Search() {
    const int request = ++m_nRequest;
    m_bSearching = true;
    m_bAsking = false;
    m_aDevices.clear();
    m_pFound->clear();
    ForgetStreams();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(OnvifDiscoveryWait);
    m_pAnswer->setText(tr("Looking for cameras (%1 s)...").arg(seconds.count()));
    RunPageProbe<CFindCamerasDlg, CFound>(
        this,
        [](const std::atomic<bool>& /*abort*/) {
            CFound result;
            if (!DiscoverOnvifDevices(result.found, result.strError)) {
                result.found = COnvifDiscovery();
            }
            return result;
        },
        [request](CFindCamerasDlg& dialog, const CFound& result) {
            dialog.ShowFound(request, result);
        });
}

void CFindCamerasDlg::ShowFound(int request, const CFound& result) {
    if (request != m_nRequest) {
        return;
    }
    m_bSearching = false;
    m_aDevices = result.found.aDevices;
    for (const COnvifDevice& device : m_aDevices) {
        m_pFound->addItem(Text(device.Description()));
    }
    if (!result.strError.empty()) {
        m_pAnswer->setText(tr("Cannot look for cameras: %1").arg(Text(result.strError)));
    } else if (m_aDevices.empty()) {
        m_pAnswer->setText(Text(NoCameraAnswered(result.found)) + QLatin1Char('.'));
    } else {
        m_pAnswer->setText(tr("Pick a camera, type its login and ask it for its streams."));
        m_pFound->setCurrentRow(0);
    }
    UpdateEnabled();
}

void CFindCamerasDlg::Ask() {
    const int row = m_pFound->currentRow();
    if (m_bSearching || m_bAsking || row < 0 || row >= static_cast<int>(m_aDevices.size())) {
        return;
    }
    const COnvifDevice device = m_aDevices[size_t(row)];
    const COnvifLogin login{EditText(m_pUser), EditText(m_pPassword)};
    const int request = ++m_nRequest;
    ForgetStreams();
    m_bAsking = true;
    UpdateEnabled();
    m_pAnswer->setText(tr("Asking %1 for its streams...").arg(Text(SourceName(device))));
    RunPageProbe<CFindCamerasDlg, CAsked>(
        this,
        [url = device.strServiceUrl, login](const std::atomic<bool>& /*abort*/) {
            CAsked result;
            result.bOk = AskOnvifStreams(url, login, result.streams, result.strError);
            return result;
        },
        [request](CFindCamerasDlg& dialog, const CAsked& result) {
            dialog.ShowStreams(request, result);
        });
}

void CFindCamerasDlg::ShowStreams(int request, const CAsked& result) {
    if (request != m_nRequest) {
        return;
    }
    m_bAsking = false;
    if (!result.bOk) {
        m_pAnswer->setText(tr("The camera gave no streams: %1").arg(Text(result.strError)));
        UpdateEnabled();
        return;
    }
    m_streams = result.streams;
    m_bHaveStreams = true;
    const COnvifStreams& streams = m_streams;
    QStringList lines;
    if (!streams.strMainUrl.empty()) {
        m_pWatch->addItem(tr("Main stream: %1").arg(Text(streams.main.Description())),
                          Text(streams.strMainUrl));
        lines << tr("Main stream: %1").arg(Text(streams.strMainUrl));
    }
    if (!streams.strSubUrl.empty()) {
        m_pWatch->addItem(tr("Sub-stream: %1").arg(Text(streams.sub.Description())),
                          Text(streams.strSubUrl));
        lines << tr("Sub-stream: %1").arg(Text(streams.strSubUrl));
    }
    if (!streams.strSnapshotUrl.empty()) {
        m_pWatch->addItem(tr("Snapshots (one picture per request)"), Text(streams.strSnapshotUrl));
        lines << tr("Snapshot: %1").arg(Text(streams.strSnapshotUrl));
    }
    m_pAnswer->setText(lines.join(QLatin1Char('\n')));
    UpdateEnabled();
}

void CFindCamerasDlg::OnPickChanged() {
    if (m_bAsking) {
        // The answer on its way is for another camera or login.
        ++m_nRequest;
        m_bAsking = false;
        m_pAnswer->clear();
    }
    ForgetStreams();
}

void CFindCamerasDlg::ForgetStreams() {
    if (m_bHaveStreams || m_pWatch->count() > 0) {
        m_pAnswer->clear();
    }
    m_bHaveStreams = false;
    m_streams = COnvifStreams();
    m_pWatch->clear();
    UpdateEnabled();
}

void CFindCamerasDlg::UpdateEnabled() {
    const bool picked = m_pFound->currentRow() >= 0;
    m_pSearch->setEnabled(!m_bSearching);
    m_pAsk->setEnabled(!m_bSearching && !m_bAsking && picked);
    m_pWatch->setEnabled(m_bHaveStreams);
    m_pAdd->setEnabled(m_bHaveStreams && picked);
}

CNetworkSource CFindCamerasDlg::ChosenSource() const {
    CNetworkSource source;
    source.strName = SourceName(m_aDevices[size_t(m_pFound->currentRow())]);
    source.strUrl = m_pWatch->currentData().toString().toStdString();
    source.strUser = EditText(m_pUser);
    source.strPassword = EditText(m_pPassword);
    // Watching the main stream, the camera detects on its sub-stream and copies the main
    // stream into its clips.
    if (source.strUrl == m_streams.strMainUrl && IsNetworkUrl(m_streams.strSubUrl)) {
        source.strSubUrl = m_streams.strSubUrl;
    }
    return source;
}

void CFindCamerasDlg::Choose() {
    if (!m_pAdd->isEnabled()) {
        return;
    }
    emit CameraChosen(ChosenSource());
    accept();
}

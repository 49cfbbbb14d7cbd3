#include "app/Installer.h"

#include "install/InfInstall.h"
#include "install/InstallRecord.h"
#include "install/Registry.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "settings_ui/AppStrings.h"
#include "settings_ui/DirTreeCtrl.h"
#include "settings_ui/MessageBox.h"
#include "settings_ui/SelectionDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <vector>

namespace {

constexpr int HelpResource = 5000;
constexpr int InfResource = 5001;
constexpr int ConverterResource = 5002;
constexpr int IconResource = 5003;
// Where an installed prefix keeps the help file, seen from its program folder.
constexpr const char* PrefixHelpFile = "/../share/ombrelix/ombrelix.hlp";
constexpr int MaxDirectoryLength = 299;
constexpr const char* UninstallRoot = "HKLM";
constexpr const char* UninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ombrelix";
constexpr const char* InstallSection = "DefaultInstall";
constexpr const char* InfProgramName = "ombrelix-infinstall";

} // namespace

void InitInstallResources() {
    static const bool initialised = [] {
        Q_INIT_RESOURCE(install);
#ifdef OMBRELIX_HAS_JCV_RESOURCE
        Q_INIT_RESOURCE(ombrelix_jcv);
#endif
        return true;
    }();
    (void)initialised;
}

void CInstallHost::MessageBox(const QString& text, bool stopIcon) const {
    ShowMessage(nullptr, text, stopIcon ? EMessageIcon::Stop : EMessageIcon::None);
}

QString CInstallHost::TempDirectory() const {
    // A folder of this installation's own inside the shared temporary directory: fixed
    // names directly in it could be links another user has planted.
    static const QString directory = [] {
        QByteArray pattern =
            QFile::encodeName(QDir::tempPath() + QStringLiteral("/ombrelix-XXXXXX"));
        if (::mkdtemp(pattern.data()) != nullptr) {
            return QFile::decodeName(pattern) + QLatin1Char('/');
        }
        const QString own =
            QString::fromStdString(UserDataDirectory()) + QStringLiteral("/ombrelix/install");
        QDir().mkpath(own);
        return own + QLatin1Char('/');
    }();
    return directory;
}

QString CInstallHost::WindowsDirectory() const {
    return QString::fromStdString(UserDataDirectory());
}

QString CInstallHost::ApplicationFile() const {
    return QCoreApplication::applicationFilePath();
}

QString CInstallHost::InfProgram() const {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') +
           QLatin1String(InfProgramName);
}

bool CInstallHost::RunInf(const QString& infPath, const QString& section,
                          const QString& workingDirectory) const {
    // Where the interpreter program is not beside the application (an installed copy),
    // the application runs the section itself in its "--run-inf" mode.
    QString program = InfProgram();
    QStringList arguments{infPath, section};
    if (!QFileInfo(program).isExecutable()) {
        program = ApplicationFile();
        arguments.prepend(QLatin1String(RunInfOption));
    }
    std::vector<std::string> words;
    for (const QString& argument : arguments) {
        words.push_back(argument.toLocal8Bit().toStdString());
    }
    CProcess process(QFile::encodeName(program).toStdString(), std::move(words));
    process.SetFolder(QFile::encodeName(workingDirectory).toStdString());
    return process.Start() && ExitedCleanly(process.Wait().nStatus);
}

bool CInstallHost::StartProgram(const QString& program, const QString& workingDirectory) const {
    CProcess process(QFile::encodeName(program).toStdString(), {});
    process.SetFolder(QFile::encodeName(workingDirectory).toStdString());
    return process.Start();
}

const CInstallHost& CInstallHost::System() {
    static const CInstallHost host;
    return host;
}

void ExtractTextResource(int id, const QString& path, const CInstallHost& host) {
    InitInstallResources();
    QFile resource(QStringLiteral(":/text/%1").arg(id));
    QByteArray bytes;
    if (resource.open(QIODevice::ReadOnly)) {
        bytes = resource.readAll();
    } else {
        host.MessageBox(QStringLiteral("%1: Pointer not found").arg(path), true);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        host.MessageBox(QStringLiteral("%1: File not found").arg(path), true);
        return;
    }
    file.write(bytes);
}

QByteArray DestFoldLine(const QString& directory) {
    QString folder = directory;
    if (folder.startsWith(QLatin1Char('/'))) {
        folder.remove(0, 1);
    }
    // A quote inside the name is doubled, as the INF's quoted strings write it, so the
    // name reaches the interpreter unchanged.
    return "Dest_Fold=\"" + folder.toLocal8Bit().replace("\"", "\"\"") + "\"";
}

// The files the INF copies into the installation's folder.
std::vector<std::string> InstalledFiles() {
    return {"ombrelix.exe", "ombrelix.hlp", "ombrelix.inf", "jcv.rlx", "ombrelix.png"};
}

bool RunInstallSteps(const QString& directory, const CInstallHost& host) {
    const QString target = directory.left(MaxDirectoryLength);
    const QString temp = host.TempDirectory();

    ExtractTextResource(HelpResource, temp + QStringLiteral("/ombrelix.hlp"), host);
    ExtractTextResource(ConverterResource, temp + QStringLiteral("/jcv.rlx"), host);
    ExtractTextResource(IconResource, temp + QStringLiteral("/ombrelix.png"), host);
    const QString infPath = temp + QStringLiteral("/ombrelix.inf");
    ExtractTextResource(InfResource, infPath, host);
    {
        QFile inf(infPath);
        if (inf.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            inf.write(DestFoldLine(target));
        }
    }

    // The copy of the program that the installation carries. Running from that copy
    // already needs no copy (and must not replace itself).
    const QString self = host.ApplicationFile();
    const QString copy = temp + QStringLiteral("/ombrelix.exe");
    const QFileInfo selfInfo(self);
    const QFileInfo copyInfo(copy);
    const bool sameFile = selfInfo.exists() && copyInfo.exists() &&
                          selfInfo.canonicalFilePath() == copyInfo.canonicalFilePath();
    if (!sameFile) {
        QFile::remove(copy);
        if (!QFile::copy(self, copy)) {
            host.MessageBox(QStringLiteral("OMBRELIX.EXE - ERROR: Make sure you did not rename "
                                           "OMBRELIX.EXE while installing program"),
                            true);
        }
    }

    QDir::setCurrent(temp);
    if (!host.RunInf(infPath, QLatin1String(InstallSection), temp)) {
        host.MessageBox(QStringLiteral("Execution of .inf file failed."), true);
        return false;
    }
    // The installed copy, in its folder beside its converter: the copy in the temporary
    // folder would give new cameras that folder to store into.
    const QString installed =
        QDir::cleanPath(QString::fromStdString(InfInstallRoot()) + QLatin1Char('/') + target);
    std::string error;
    if (!RecordInstallation(installed.toStdString(), InstalledFiles(),
                            UserDataDirectory() + "/applications/ombrelix.desktop", error)) {
        host.MessageBox(QStringLiteral("The installation could not be recorded for "
                                       "ombrelix --uninstall: %1")
                            .arg(QString::fromStdString(error)),
                        true);
    }
    host.MessageBox(QStringLiteral("OMBRELIX has been installed"), false);
    host.StartProgram(installed + QStringLiteral("/ombrelix.exe"), installed);
    return true;
}

bool IsInstalled() {
    return RegKeyExists(UninstallRoot, UninstallKey);
}

bool InstalledBesideItsData(const QString& programDirectory) {
    return QFileInfo(programDirectory + QLatin1String(PrefixHelpFile)).isFile();
}

bool InstallationRequired() {
    return qgetenv("OMBRELIX_NO_INSTALL") != "1" && !IsInstalled() &&
           !InstalledBesideItsData(QCoreApplication::applicationDirPath());
}

CInstallerDlg::CInstallerDlg(QWidget* parent, const CInstallHost& host)
    : QDialog(parent), m_host(host) {
    setWindowTitle(QStringLiteral("Installing Ombrelix"));

    auto* group = new QGroupBox(QStringLiteral(" Select Directory "), this);
    auto* label = new QLabel(QStringLiteral("Directory:"), group);
    // A folder of its own in the user's data folder, not the data folder itself.
    m_pEditDirectory =
        new QLineEdit(m_host.WindowsDirectory() + QStringLiteral("/ombrelix"), group);
    m_pEditDirectory->setMaxLength(MaxDirectoryLength);
    m_pEditDirectory->setMinimumWidth(320);
    label->setBuddy(m_pEditDirectory);
    auto* browse = new QPushButton(QStringLiteral("Browse"), group);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->addWidget(label);
    groupLayout->addWidget(m_pEditDirectory, 1);
    groupLayout->addWidget(browse);

    auto* install = new QPushButton(QStringLiteral("Install"), this);
    install->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(install);
    buttons->addWidget(cancel);

    auto* explanation = new QLabel(
        QStringLiteral("Ombrelix copies itself, its help, its JPEG converter and its icon into "
                       "this folder, adds \"Ombrelix\" and \"Uninstall Ombrelix\" to the "
                       "applications menu, links itself as ~/.local/bin/ombrelix when that "
                       "folder is on your PATH, and starts from there. To remove it again: "
                       "\"Uninstall Ombrelix\" in the menu, or ombrelix --uninstall."),
        this);
    explanation->setWordWrap(true);
    explanation->setTextFormat(Qt::PlainText);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(group);
    layout->addLayout(buttons);

    connect(browse, &QPushButton::clicked, this, &CInstallerDlg::OnBrowse);
    connect(install, &QPushButton::clicked, this, &CInstallerDlg::OnInstall);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CInstallerDlg::OnInstall() {
    if (RunInstallSteps(m_pEditDirectory->text(), m_host)) {
        accept();
    }
}

void CInstallerDlg::OnBrowse() {
    CSelectionDlg::Browse(PickDirectory, m_pEditDirectory, this);
}

int RunInstallerDialog(QWidget* parent) {
    CInstallerDlg dialog(parent);
    return dialog.exec();
}

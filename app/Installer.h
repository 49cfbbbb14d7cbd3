#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// What the installation reaches outside itself: message boxes, the folders it works in,
// the INF interpreter and the start of the installed program. Tests derive from it to
// read the messages and to record the program start.
class CInstallHost {
public:
    virtual ~CInstallHost() = default;

    // A modal message box captioned "Ombrelix": with the stop icon, or with no icon.
    virtual void MessageBox(const QString& text, bool stopIcon) const;
    // The temporary directory, ending with the separator: a private folder (mode 0700)
    // made once per run inside the system's temporary directory.
    virtual QString TempDirectory() const;
    // The stand-in for the Windows directory: the user's data directory.
    virtual QString WindowsDirectory() const;
    // The running program's own file.
    virtual QString ApplicationFile() const;
    // The INF interpreter program (ombrelix-infinstall beside the application).
    virtual QString InfProgram() const;
    // Runs the INF's section in workingDirectory and waits for it; false when it could not
    // start or did not succeed. Without the interpreter program it runs the application
    // with "--run-inf FILE SECTION" (see RunInfCommandLine).
    virtual bool RunInf(const QString& infPath, const QString& section,
                        const QString& workingDirectory) const;
    // Starts a program detached, directly (no shell), in workingDirectory.
    virtual bool StartProgram(const QString& program, const QString& workingDirectory) const;

    static const CInstallHost& System();
};

// Writes the carried "TEXT" resource id (5000 help, 5001 INF, 5002 converter) to path
// byte for byte; a missing resource leaves an empty file, both reported by message.
void ExtractTextResource(int id, const QString& path,
                         const CInstallHost& host = CInstallHost::System());

// The line the installer appends to the INF for a target directory: the target without
// the file-system root, between double quotes.
QByteArray DestFoldLine(const QString& directory);

// The "Install" steps for a target directory; true when the installation ran and the
// dialog closes, false when it stays open.
bool RunInstallSteps(const QString& directory, const CInstallHost& host = CInstallHost::System());

// True when the registry layer holds the uninstall entry the INF writes.
bool IsInstalled();
// True when the program in programDirectory runs from an installed prefix (cmake --install,
// the package): its help file lies in the prefix's data folder.
bool InstalledBesideItsData(const QString& programDirectory);
// True when start-up must show the installer: not installed either way, and
// OMBRELIX_NO_INSTALL is not "1" (the build tree's run command and the tests set it).
bool InstallationRequired();

// The installation dialog ("Installing Ombrelix").
class CInstallerDlg : public QDialog {
public:
    explicit CInstallerDlg(QWidget* parent = nullptr,
                           const CInstallHost& host = CInstallHost::System());

    QLineEdit* DirectoryEdit() const { return m_pEditDirectory; }
    // The "Install" button's work; closes the dialog as accepted when it succeeded.
    void OnInstall();

private:
    void OnBrowse();

    const CInstallHost& m_host;
    QLineEdit* m_pEditDirectory = nullptr;
};

// Runs the installation dialog modally; the dialog's result (QDialog::Accepted after an
// installation). Start-up ends the process afterwards either way.
int RunInstallerDialog(QWidget* parent);

// The application's option that runs an INF section ("--run-inf FILE SECTION"), for an
// installed copy that has no interpreter program beside it.
constexpr const char* RunInfOption = "--run-inf";

// Makes the Qt resources of the installer, splash, About and help available.
void InitInstallResources();

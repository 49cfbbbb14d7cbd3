#include "RunCommand.h"

#include "app/Installer.h"
#include "install/InfInstall.h"
#include "install/InstallRecord.h"
#include "platform/AppConfig.h"
#include "tests/TempDir.h"
#include "tests/platform/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct Message {
    std::string m_szText;
    bool m_bStop;
};

// The installer's surroundings in a temporary folder; messages and program starts are
// recorded, the INF runs in the real interpreter program.
class CTestHost : public CInstallHost {
public:
    explicit CTestHost(const CPrivateDesktop& desktop) : m_desktop(desktop) {
        fs::create_directories(desktop.File("tmp"));
        m_szApplication = desktop.File("ombrelix-build");
        WriteWholeFile(m_szApplication, "#!/bin/sh\n# the application\n");
    }
    void MessageBox(const QString& text, bool stopIcon) const override {
        m_aMessages.push_back({text.toStdString(), stopIcon});
    }
    QString TempDirectory() const override {
        return QString::fromStdString(m_desktop.File("tmp/"));
    }
    QString WindowsDirectory() const override {
        return QString::fromStdString(m_desktop.DataHome());
    }
    QString ApplicationFile() const override { return QString::fromStdString(m_szApplication); }
    QString InfProgram() const override { return QString::fromStdString(m_szInfProgram); }
    bool StartProgram(const QString& program, const QString& workingDirectory) const override {
        m_aStarted.push_back(QDir::cleanPath(program).toStdString());
        m_aStartedIn.push_back(QDir::cleanPath(workingDirectory).toStdString());
        return true;
    }

    // The messages other than the converter's, which is absent while it is not built.
    std::vector<Message> Messages() const {
        std::vector<Message> messages;
        for (const Message& message : m_aMessages) {
            if (HasConverter() || !message.m_szText.ends_with("jcv.rlx: Pointer not found")) {
                messages.push_back(message);
            }
        }
        return messages;
    }
    static bool HasConverter() { return QFile::exists(QStringLiteral(":/text/5002")); }

    const CPrivateDesktop& m_desktop;
    std::string m_szApplication;
    std::string m_szInfProgram = std::string(OMBRELIX_BINARY_DIR) + "/bin/ombrelix-infinstall";
    mutable std::vector<Message> m_aMessages;
    mutable std::vector<std::string> m_aStarted;
    mutable std::vector<std::string> m_aStartedIn;
};

// Keeps the test program's current directory, which the installation changes.
class CCurrentDirectory {
public:
    ~CCurrentDirectory() { QDir::setCurrent(m_szSaved); }

private:
    QString m_szSaved = QDir::currentPath();
};

TEST(ExtractTextResource, WritesTheCarriedFilesByteForByte) {
    CTempDir dir;
    CPrivateDesktop desktop;
    CTestHost host(desktop);
    const std::string source = OMBRELIX_SOURCE_DIR;
    const std::pair<int, std::string> carried[] = {
        {5000, source + "/resources/ombrelix.hlp"},
        {5001, source + "/resources/ombrelix.inf"},
        {5002, std::string(OMBRELIX_BINARY_DIR) + "/bin/jcv.exe"},
    };
    for (const auto& [id, original] : carried) {
        if (id == 5002 && !fs::exists(original)) {
            continue;
        }
        const std::string out = dir.File(std::to_string(id));
        WriteWholeFile(out, "previous content, longer than nothing");
        ExtractTextResource(id, QString::fromStdString(out), host);
        EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(original)) << id;
    }
    EXPECT_TRUE(host.m_aMessages.empty());

    const std::string inf = ReadWholeFile(dir.File("5001"));
    EXPECT_TRUE(inf.ends_with("Help_Desc=\"Ombrelix Help\"\r\n"));
    EXPECT_EQ(inf.find("\n"), inf.find("\r\n") + 1);
}

TEST(ExtractTextResource, ReportsMissingResourceAndUnwritableFile) {
    CTempDir dir;
    CPrivateDesktop desktop;
    CTestHost host(desktop);
    const std::string missing = dir.File("missing.txt");
    WriteWholeFile(missing, "old");
    ExtractTextResource(4999, QString::fromStdString(missing), host);
    ASSERT_EQ(host.m_aMessages.size(), 1u);
    EXPECT_EQ(host.m_aMessages[0].m_szText, missing + ": Pointer not found");
    EXPECT_TRUE(host.m_aMessages[0].m_bStop);
    EXPECT_TRUE(fs::exists(missing));
    EXPECT_EQ(fs::file_size(missing), 0u);

    const std::string unwritable = dir.File("no/such/folder/ombrelix.hlp");
    ExtractTextResource(5000, QString::fromStdString(unwritable), host);
    ASSERT_EQ(host.m_aMessages.size(), 2u);
    EXPECT_EQ(host.m_aMessages[1].m_szText, unwritable + ": File not found");
    EXPECT_TRUE(host.m_aMessages[1].m_bStop);
}

TEST(DestFoldLine, CarriesTheTargetWithoutTheRoot) {
    EXPECT_EQ(DestFoldLine(QStringLiteral("/home/u/Cam")), QByteArray("Dest_Fold=\"home/u/Cam\""));
    EXPECT_EQ(DestFoldLine(QStringLiteral("/")), QByteArray("Dest_Fold=\"\""));
    EXPECT_EQ(DestFoldLine(QString()), QByteArray("Dest_Fold=\"\""));
    EXPECT_EQ(DestFoldLine(QStringLiteral("/a \"b\"")), QByteArray("Dest_Fold=\"a \"\"b\"\"\""));
}

TEST(Install, InstallsStartsTheCopyAndUninstallRemovesEverything) {
    CPrivateDesktop desktop;
    CTestHost host(desktop);
    CCurrentDirectory keep;
    ASSERT_FALSE(IsInstalled());

    CInstallerDlg dialog(nullptr, host);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Installing Ombrelix"));
    // A folder of its own, and the dialog says what it will do.
    EXPECT_EQ(dialog.DirectoryEdit()->text().toStdString(), desktop.DataHome() + "/ombrelix");
    bool explained = false;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        explained = explained || label->text().contains(QStringLiteral("ombrelix --uninstall"));
    }
    EXPECT_TRUE(explained);
    dialog.DirectoryEdit()->setText(QStringLiteral("/home/u/Cam"));
    dialog.OnInstall();

    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].m_szText, "OMBRELIX has been installed");
    EXPECT_FALSE(host.Messages()[0].m_bStop);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    const std::string temp = desktop.File("tmp");
    EXPECT_TRUE(ReadWholeFile(temp + "/ombrelix.inf").ends_with("\r\nDest_Fold=\"home/u/Cam\""));
    EXPECT_EQ(QDir::currentPath().toStdString(), fs::canonical(temp).string());
    const std::string target = desktop.Root() + "/home/u/Cam";
    for (const char* name :
         {"ombrelix.exe", "ombrelix.hlp", "ombrelix.inf", "jcv.rlx", "ombrelix.png"}) {
        EXPECT_EQ(ReadWholeFile(target + "/" + name), ReadWholeFile(temp + "/" + name)) << name;
    }
    EXPECT_EQ(ReadWholeFile(target + "/ombrelix.exe"), ReadWholeFile(host.m_szApplication));
    EXPECT_TRUE(IsInstalled());
    const std::string entry = desktop.DataHome() + "/applications/ombrelix.desktop";
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry + "'").c_str()), 0);
    // The menu entry shows the icon installed beside the program.
    EXPECT_NE(ReadWholeFile(entry).find("\nIcon=" + target + "/ombrelix.png\n"), std::string::npos)
        << ReadWholeFile(entry);
    EXPECT_FALSE(QImage(QString::fromStdString(target + "/ombrelix.png")).isNull());
    // The installed copy starts, in its own folder, not the one in the temporary folder.
    ASSERT_EQ(host.m_aStarted.size(), 1u);
    EXPECT_EQ(host.m_aStarted[0], target + "/ombrelix.exe");
    EXPECT_EQ(host.m_aStartedIn[0], target);

    std::string error;
    ASSERT_EQ(RunInfSection(InfDirectory() + "/ombrelix.inf", "DefaultUninstall", error),
              InfResult::Done)
        << error;
    EXPECT_FALSE(IsInstalled());
    EXPECT_FALSE(fs::exists(entry));
    // The folders the installation made go too; the folders above them stay.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(desktop.Root() + "/home"));
    EXPECT_TRUE(fs::exists(desktop.Root()));
    EXPECT_FALSE(fs::exists(InfDirectory()));
    EXPECT_TRUE(fs::exists(desktop.DataHome()));
}

// The installation is recorded where a user can read it, with a menu entry to remove it and
// a link on PATH; `ombrelix --uninstall`, as the README writes it, removes all of that, lists
// it, and says so with exit status 1 once nothing is left to remove.
TEST(Install, UninstallCommandOfTheReadmeRemovesWhatTheRecordNames) {
    CPrivateDesktop desktop;
    CScopedEnvironment env;
    const std::string bin = desktop.File("home/.local/bin");
    env.Set("PATH", bin + ":/usr/bin:/bin");
    CTestHost host(desktop);
    CCurrentDirectory keep;
    host.m_szApplication = std::string(OMBRELIX_BINARY_DIR) + "/bin/ombrelix";
    ASSERT_TRUE(RunInstallSteps(QStringLiteral("/opt/Cam"), host));
    const std::string target = desktop.Root() + "/opt/Cam";

    CAppConfig record;
    std::string error;
    ASSERT_TRUE(record.Load(desktop.ConfigHome() + "/ombrelix/installed.conf", error)) << error;
    EXPECT_EQ(record.Get("install", "folder"), target);
    EXPECT_EQ(record.Get("install", "files"),
              "ombrelix.exe;ombrelix.hlp;ombrelix.inf;jcv.rlx;ombrelix.png");
    const std::string entry = desktop.DataHome() + "/applications/ombrelix.desktop";
    const std::string uninstallEntry = desktop.DataHome() + "/applications/" + UninstallEntryName;
    EXPECT_EQ(record.Get("install", "menu_entry"), entry + ";" + uninstallEntry);
    EXPECT_EQ(record.Get("install", "link"), bin + "/ombrelix");
    EXPECT_EQ(fs::read_symlink(bin + "/ombrelix"), target + "/ombrelix.exe");
    EXPECT_EQ(std::system(("desktop-file-validate '" + uninstallEntry + "'").c_str()), 0);
    EXPECT_NE(ReadWholeFile(uninstallEntry).find("Name=Uninstall Ombrelix\n"), std::string::npos);

    // A file of the user's own keeps the folder.
    WriteWholeFile(target + "/notes.txt", "mine");
    const std::string command = "ombrelix --uninstall 2>&1";
    CCommandRun run = RunCommand(command);
    EXPECT_EQ(run.nExitCode, 0) << run.strOutput;
    for (const std::string& gone : {target + "/ombrelix.exe", target + "/jcv.rlx", entry,
                                    uninstallEntry, bin + "/ombrelix"}) {
        EXPECT_NE(run.strOutput.find("removed " + gone + "\n"), std::string::npos) << gone << "\n"
                                                                                   << run.strOutput;
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    }
    EXPECT_FALSE(IsInstalled());
    EXPECT_EQ(ReadWholeFile(target + "/notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(InfDirectory()));
    EXPECT_FALSE(fs::exists(desktop.ConfigHome() + "/ombrelix/installed.conf"));

    // The link went with the rest: the build's program asks again.
    run = RunCommand(host.m_szApplication + " --uninstall 2>&1");
    EXPECT_EQ(run.nExitCode, 1);
    EXPECT_NE(run.strOutput.find("not installed"), std::string::npos) << run.strOutput;
}

TEST(Install, WithoutTheInterpreterProgramTheApplicationRunsTheInfItself) {
    CPrivateDesktop desktop;
    CTestHost host(desktop);
    CCurrentDirectory keep;
    host.m_szInfProgram = desktop.File("no-interpreter-here");
    host.m_szApplication = std::string(OMBRELIX_BINARY_DIR) + "/bin/ombrelix";
    EXPECT_TRUE(RunInstallSteps(QStringLiteral("/opt/Cam"), host));
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].m_szText, "OMBRELIX has been installed");
    EXPECT_TRUE(IsInstalled());
    EXPECT_TRUE(fs::is_regular_file(desktop.Root() + "/opt/Cam/ombrelix.exe"));
}

TEST(Install, FailedInfRunKeepsTheDialogOpen) {
    CPrivateDesktop desktop;
    CTestHost host(desktop);
    CCurrentDirectory keep;
    const struct {
        const char* m_pszCase;
        std::string m_szInfProgram;
        std::string m_szApplication;
        std::vector<std::string> m_aMessages;
    } cases[] = {
        {"neither the interpreter nor the application can start",
         desktop.File("no-such-program"),
         host.m_szApplication,
         {"Execution of .inf file failed."}},
        {"unreadable application file: the INF lacks its program",
         host.m_szInfProgram,
         desktop.File("renamed"),
         {"OMBRELIX.EXE - ERROR: Make sure you did not rename OMBRELIX.EXE while installing "
          "program",
          "Execution of .inf file failed."}},
    };
    for (const auto& test : cases) {
        host.m_szInfProgram = test.m_szInfProgram;
        host.m_szApplication = test.m_szApplication;
        host.m_aMessages.clear();
        fs::remove(desktop.File("tmp/ombrelix.exe"));
        CInstallerDlg dialog(nullptr, host);
        dialog.show();
        dialog.OnInstall();
        std::vector<std::string> texts;
        for (const Message& message : host.Messages()) {
            texts.push_back(message.m_szText);
            EXPECT_TRUE(message.m_bStop) << test.m_pszCase;
        }
        EXPECT_EQ(texts, test.m_aMessages) << test.m_pszCase;
        EXPECT_TRUE(dialog.isVisible()) << test.m_pszCase;
        EXPECT_NE(dialog.result(), QDialog::Accepted) << test.m_pszCase;
        EXPECT_TRUE(host.m_aStarted.empty()) << test.m_pszCase;
        EXPECT_FALSE(IsInstalled()) << test.m_pszCase;
    }
}

TEST(Install, TemporaryDirectoryIsPrivateToTheRun) {
    const QString temp = CInstallHost::System().TempDirectory();
    ASSERT_TRUE(temp.endsWith(QLatin1Char('/')));
    EXPECT_EQ(CInstallHost::System().TempDirectory(), temp);
    EXPECT_EQ(QFileInfo(QDir::cleanPath(temp)).absolutePath(), QDir::tempPath());
    const fs::perms perms = fs::status(temp.toStdString()).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all);
    fs::remove(temp.toStdString());
}

TEST(Install, CheckHonoursTheBuildTreeSwitch) {
    CPrivateDesktop desktop;
    CScopedEnvironment env;
    env.Set("OMBRELIX_NO_INSTALL", std::nullopt);
    EXPECT_TRUE(InstallationRequired());
    env.Set("OMBRELIX_NO_INSTALL", "1");
    EXPECT_FALSE(InstallationRequired());
}

} // namespace

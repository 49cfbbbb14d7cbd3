#include "app/OmbrelixApp.h"

#include "actions/ActionChain.h"
#include "actions/MqttProcess.h"
#include "app/AboutDlg.h"
#include "app/HelpWindow.h"
#include "app/Installer.h"
#include "app/MainFrame.h"
#include "camera/CameraSettings.h"
#include "drivers/CaptureDriver.h"
#include "install/InfInstall.h"
#include "net/MqttBroker.h"
#include "platform/AppConfig.h"
#include "platform/ConfigFile.h"
#include "platform/SystemClock.h"
#include "platform/SystemPlatform.h"
#include "settings_ui/AppStrings.h"
#include "settings_ui/CameraSheet.h"
#include "settings_ui/MessageBox.h"

#include <QApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ExitUsage = 2;
constexpr int ExitRefused = 1;

int g_aQuitSocket[2] = {-1, -1};
bool g_bQuitRequested = false;

void OnQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_aQuitSocket[0], &byte, 1);
}

// SIGTERM and SIGINT end the message loop like Exit does, so the converter gets its stored
// name back and the recent-file list is saved.
void QuitOnSignals(QObject* context) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_aQuitSocket) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_aQuitSocket[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(g_aQuitSocket[1], &byte, 1);
        g_bQuitRequested = true;
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

COmbrelixApp::COmbrelixApp(const IClock& clock, const IPlatform& platform)
    : m_clock(clock), m_platform(platform), m_sources(clock, m_standardError),
      m_cameras(m_sources, clock, platform, m_standardError, BuildEventActions,
                CConfigFile::Machine()) {}

COmbrelixApp::~COmbrelixApp() {
    m_recentFiles.WriteList();
}

bool COmbrelixApp::InitInstance(const CCommandLineInfo& commandLine) {
    // Installation check: a machine without Ombrelix installed gets the installer only.
    if (InstallationRequired()) {
        RunInstallerDialog(nullptr);
        return false;
    }
    m_recentFiles.ReadList();

    m_pMainWnd = std::make_unique<CMainFrame>(*this);
    if (!m_pMainWnd->OnCreate()) {
        m_pMainWnd.reset();
        return false;
    }

    // The framework's New at start-up: the first of the run, so it opens nothing. It is
    // spent whether or not cameras are named, so the user's first New opens the sheet.
    OnFileNew();
    // A camera that cannot be opened is reported without a box: the others go on.
    for (const std::string& file : commandLine.m_files) {
        m_pMainWnd->OpenDocumentFile(QString::fromLocal8Bit(file.c_str()),
                                     CMainFrame::EOpenFailure::Diagnostic);
    }
    m_pMainWnd->show();
    return true;
}

void COmbrelixApp::OnFileNew() {
    if (m_nNewCount++ == 0) {
        return;
    }
    if (!m_pMainWnd) {
        return;
    }
    // A sheet without a source could never be accepted: say how to get one instead.
    if (m_sources.SourceCount() == 0) {
        QString hint = QString::fromLocal8Bit(NoVideoSourceHint().c_str());
        hint[0] = hint[0].toUpper();
        ShowStopMessage(m_pMainWnd.get(), hint + QLatin1Char('.'));
        return;
    }
    m_sources.SetSheetSource(NoVideoSource);
    if (m_pMainWnd->RunSheet(NewCameraFile, -1)) {
        m_pMainWnd->NewDocumentFromExchangeFile();
    }
}

void COmbrelixApp::OnAppAbout() {
    CAboutDlg dialog(m_pMainWnd.get(), m_platform);
    dialog.exec();
}

void COmbrelixApp::WinHelp(int context) {
    ShowHelp(m_pMainWnd.get(), context);
}

void COmbrelixApp::AddToRecentFileList(const QString& path) {
    m_recentFiles.Add(path);
    m_recentFiles.WriteList();
    if (m_pMainWnd) {
        m_pMainWnd->UpdateRecentFileMenu();
    }
}

int RunOmbrelix(int argc, char* argv[]) {
    // The installer's INF mode, for an installed copy without the interpreter beside it.
    if (argc >= 2 && std::strcmp(argv[1], RunInfOption) == 0) {
        return RunInfCommandLine(argc - 1, argv + 1);
    }
    // Read before the window system is touched: --help and --version need no display.
    CCommandLineInfo commandLine;
    if (!ParseCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                          commandLine)) {
        std::fprintf(stderr, "ombrelix: %s\n%s", commandLine.m_strError.c_str(),
                     UsageText("ombrelix").c_str());
        return ExitUsage;
    }
    if (commandLine.m_bShowUsage) {
        std::fputs(UsageText("ombrelix").c_str(), stdout);
        return 0;
    }
    if (commandLine.m_bShowVersion) {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }

    QApplication application(argc, argv);
    // The help entry of the desktop menu: "--help-file PATH".
    int helpExitCode = 0;
    if (RunHelpFileOption(QApplication::arguments(), helpExitCode)) {
        return helpExitCode;
    }
    QApplication::setOrganizationName(QString::fromLatin1(SettingsOrganisation));
    QApplication::setApplicationName(QString::fromLatin1(AppTitle));
    // The desktop matches the windows with the installed menu entry by this name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileId));

    QuitOnSignals(&application);
    // The window's name among the machine's Ombrelix processes on an MQTT broker, taken at
    // start when a broker is set: a second window would make the first one's cameras
    // unavailable at its end, so it is refused, as a second start of a camera is.
    SetMqttProcessName(WindowProcessName);
    CConfigFile& config = CConfigFile::Machine();
    std::string refusal;
    if (config.Load(refusal) && CMqttBroker::FromConfig(*config.Current()).Enabled() &&
        !ClaimMqttProcessName(refusal)) {
        const std::string text = "Ombrelix already runs in a window: " + refusal;
        std::fprintf(stderr, "ombrelix: %s\n", text.c_str());
        ShowStopMessage(nullptr, QString::fromStdString(text));
        return ExitRefused;
    }
    // The one clock and platform of the window's cameras, sheets and dialogs.
    const CSystemClock clock;
    const CSystemPlatform platform;
    COmbrelixApp app(clock, platform);
    if (!app.InitInstance(commandLine)) {
        return 0;
    }
    // A signal during start-up (inside a message box) has already ended the loops.
    return g_bQuitRequested ? 0 : QApplication::exec();
}

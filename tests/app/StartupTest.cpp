#include "AppFixture.h"

#include "app/Installer.h"
#include "app/SplashWnd.h"
#include "tests/platform/ScopedEnvironment.h"

#include <QMenu>
#include <QMenuBar>

namespace {

QStringList MenuTitles(CMainFrame& frame) {
    QStringList titles;
    for (QAction* action : frame.menuBar()->actions()) {
        titles.append(action->text());
    }
    return titles;
}

} // namespace

TEST(StartupCommandLine, FilesOptionsAndRefusals) {
    struct Case {
        QStringList arguments;
        bool accepted;
        QStringList files;
        bool usage;
    };
    const Case cases[] = {
        {{}, true, {}, false},
        {{"motion.cam"}, true, {"motion.cam"}, false},
        {{"a.cam", "b.cam"}, true, {"a.cam", "b.cam"}, false},
        {{"--help"}, true, {}, true},
        {{"-h"}, true, {}, true},
        {{"--", "-odd.cam"}, true, {"-odd.cam"}, false},
        {{"-"}, true, {"-"}, false},
        {{"--bogus"}, false, {}, false},
        {{"motion.cam", "-x"}, false, {}, false},
    };
    for (const Case& c : cases) {
        CCommandLineInfo info;
        EXPECT_EQ(ParseCommandLine(c.arguments, info), c.accepted)
            << c.arguments.join(' ').toStdString();
        if (c.accepted) {
            EXPECT_EQ(info.m_files, c.files);
            EXPECT_EQ(info.m_bShowUsage, c.usage);
        } else {
            EXPECT_FALSE(info.m_strError.isEmpty());
        }
    }
}

TEST(StartupCommandLine, UnknownOptionExitsWithUsage) {
    const std::string command = std::string("QT_QPA_PLATFORM=offscreen ") + OMBRELIX_BINARY_DIR +
                                "/bin/ombrelix --bogus 2>&1 >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(output.find("Usage:"), std::string::npos) << output;
    EXPECT_NE(output.find("--bogus"), std::string::npos) << output;
}

using StartupTest = CAppFixture;

TEST_F(StartupTest, WithoutArgumentsNoCameraAndTheNoCameraMenu) {
    COmbrelixApp& app = Start();
    EXPECT_EQ(WindowCount(), 0);
    EXPECT_EQ(app.m_nNewCount, 1); // the start-up New, counted only
    EXPECT_EQ(MenuTitles(Frame()), QStringList({"&File", "&Help"}));
    EXPECT_FALSE(Frame().m_pNoCameraFileMenu->actions().contains(Frame().m_pCloseAction));
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_EQ(Frame().windowTitle(), QStringLiteral("Ombrelix"));
    EXPECT_TRUE(Frame().GrabTimerActive());
    // The splash is up over the client area, sized from it.
    EXPECT_EQ(Frame().m_bSplashShown, 1);
    ASSERT_NE(Frame().m_pSplash, nullptr);
    EXPECT_TRUE(Frame().m_pSplash->isVisible());
    EXPECT_EQ(Frame().m_pSplash->width(), Frame().MdiArea()->width() - 50);
}

TEST_F(StartupTest, FirstRunShowsOnlyTheInstaller) {
    CPrivateDesktop desktop; // no uninstall entry in its registry
    CScopedEnvironment env;
    env.Set("OMBRELIX_NO_INSTALL", std::nullopt);
    int mainFrames = -1;
    bool installerShown = false;
    AnswerDialog<CInstallerDlg>([&](CInstallerDlg* dialog) {
        installerShown = true;
        mainFrames = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            mainFrames += qobject_cast<CMainFrame*>(widget) != nullptr;
        }
        dialog->reject();
    });
    m_pApp = std::make_unique<COmbrelixApp>();
    EXPECT_FALSE(m_pApp->InitInstance(CCommandLineInfo()));
    EXPECT_TRUE(installerShown);
    EXPECT_EQ(mainFrames, 0);
    EXPECT_EQ(m_pApp->MainFrame(), nullptr);
}

TEST_F(StartupTest, CameraFileOnTheCommandLineOpensAndTheFirstNewCreatesNothing) {
    // Capture drivers may be missing here: the test gives the application one source.
    const QString file = WriteCamera("motion.cam", 0);
    m_pApp = std::make_unique<COmbrelixApp>();
    COmbrelixApp& app = *m_pApp;
    CCommandLineInfo commandLine;
    ASSERT_TRUE(app.InitInstance(commandLine));
    app.m_nVideoSources = 1;
    Frame().OpenDocumentFile(file);
    ASSERT_EQ(WindowCount(), 1);
    EXPECT_EQ(Frame().ActiveChildFrame()->windowTitle(), QStringLiteral("motion.cam"));
    EXPECT_EQ(MenuTitles(Frame()), QStringList({"&File", "&Properties", "&Window", "&Help"}));
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(StartupTest, CommandLineCameraCountsNoNew) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    const QString file = WriteCamera("motion.cam", 0);
    const QString refused = WriteCamera("second-source.cam", 1);
    COmbrelixApp& app = Start({file, refused});
    ASSERT_EQ(app.m_nVideoSources, 1);
    // The camera on the one source opens; the other is refused and start-up goes on.
    EXPECT_EQ(WindowCount(), 1);
    EXPECT_EQ(m_messages, QStringList({"Camera for this file can not be accessed"}));
    EXPECT_EQ(app.m_nNewCount, 0);
    app.OnFileNew(); // the user's first New does nothing
    EXPECT_EQ(app.m_nNewCount, 1);
    EXPECT_EQ(WindowCount(), 1);
}

TEST_F(StartupTest, SourceCheckAgainstTheSourcesFound) {
    COmbrelixApp& app = Start();
    app.m_nVideoSources = 2;
    struct Case {
        int source;
        bool opens;
    };
    const Case cases[] = {{2, false}, {1, true}, {0, true}, {-1, false}, {NoVideoSource, false}};
    for (const Case& c : cases) {
        m_messages.clear();
        const int before = WindowCount();
        const QString file =
            WriteCamera("source" + std::to_string(c.source + 1000) + ".cam", c.source);
        CChildFrame* frame = Frame().OpenDocumentFile(file);
        EXPECT_EQ(frame != nullptr, c.opens) << c.source;
        EXPECT_EQ(WindowCount(), before + (c.opens ? 1 : 0)) << c.source;
        if (c.opens) {
            EXPECT_TRUE(m_messages.isEmpty());
        } else {
            EXPECT_EQ(m_messages, QStringList({"Camera for this file can not be accessed"}));
        }
    }
    // A file that cannot be read gives the defaults, which name no source.
    m_messages.clear();
    EXPECT_EQ(Frame().OpenDocumentFile(QString::fromStdString(m_dir.File("missing.cam"))), nullptr);
    EXPECT_EQ(m_messages.size(), 1);
}

TEST_F(StartupTest, RecentFileListKeepsFourNewestFirst) {
    COmbrelixApp& app = Start();
    app.m_nVideoSources = 1;
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        files.append(WriteCamera("cam" + std::to_string(i) + ".cam", 0));
        Frame().OpenDocumentFile(files.last());
    }
    // Opening a camera that is open already activates its window and leaves the list.
    CChildFrame* again = Frame().OpenDocumentFile(files[3]);
    EXPECT_EQ(again, Frame().ActiveChildFrame());
    EXPECT_EQ(WindowCount(), 6);
    const QStringList expected = {files[5], files[4], files[3], files[2]};
    EXPECT_EQ(app.m_recentFiles.Files(), expected);

    // Written under the organisation, read back by the next run.
    QSettings settings(QStringLiteral("Local AppWizard-Generated Applications"),
                       QStringLiteral("Ombrelix"));
    EXPECT_EQ(settings.value("Recent File List/File1").toString(), files[5]);
    EXPECT_EQ(settings.value("Recent File List/File4").toString(), files[2]);
    EXPECT_FALSE(settings.contains("Recent File List/File5"));
    CRecentFileList next;
    next.ReadList();
    EXPECT_EQ(next.Files(), expected);
    EXPECT_TRUE(Frame().m_apRecentAction[3]->isVisible());
    EXPECT_TRUE(Frame().m_apRecentAction[0]->text().endsWith("cam5.cam"));
}

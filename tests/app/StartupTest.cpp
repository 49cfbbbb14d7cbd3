#include "AppFixture.h"

#include "RunCommand.h"
#include "app/ChildFrame.h"

#include "app/Installer.h"
#include "app/SplashWnd.h"
#include "settings_ui/CameraSheet.h"
#include "tests/platform/ScopedEnvironment.h"

#include <QMdiArea>
#include <QMdiSubWindow>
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
    using Words = std::vector<std::string>;
    struct Case {
        Words arguments;
        bool accepted;
        Words files;
        bool usage;
        bool version;
        std::string helpFile;
    };
    const Case cases[] = {
        {{}, true, {}, false, false, ""},
        {{"motion.cam"}, true, {"motion.cam"}, false, false, ""},
        {{"a.cam", "b.cam"}, true, {"a.cam", "b.cam"}, false, false, ""},
        {{"--help"}, true, {}, true, false, ""},
        {{"-h"}, true, {}, true, false, ""},
        {{"--version"}, true, {}, false, true, ""},
        {{"-V", "a.cam"}, true, {"a.cam"}, false, true, ""},
        {{"--help-file", "x.hlp"}, true, {}, false, false, "x.hlp"},
        {{"--", "-odd.cam"}, true, {"-odd.cam"}, false, false, ""},
        {{"--", "--help"}, true, {"--help"}, false, false, ""},
        {{"-"}, true, {"-"}, false, false, ""},
        {{"--bogus"}, false, {}, false, false, ""},
        {{"motion.cam", "-x"}, false, {}, false, false, ""},
        {{"--help-file"}, false, {}, false, false, ""},
    };
    for (const Case& c : cases) {
        CCommandLineInfo info;
        std::string words;
        for (const std::string& word : c.arguments) {
            words += word + " ";
        }
        EXPECT_EQ(ParseCommandLine(c.arguments, info), c.accepted) << words;
        if (c.accepted) {
            EXPECT_EQ(info.m_files, c.files) << words;
            EXPECT_EQ(info.m_bShowUsage, c.usage) << words;
            EXPECT_EQ(info.m_bShowVersion, c.version) << words;
            EXPECT_EQ(info.m_strHelpFile, c.helpFile) << words;
        } else {
            EXPECT_FALSE(info.m_strError.empty()) << words;
        }
    }
}

namespace {
// Runs the built program with the rest of a shell command line.
CCommandRun RunProgram(const std::string& commandLine) {
    return RunCommand(std::string(OMBRELIX_BINARY_DIR "/bin/ombrelix ") + commandLine);
}
} // namespace

TEST(StartupCommandLine, UnknownOptionExitsWithUsage) {
    const CCommandRun run = RunProgram("--bogus 2>&1 >/dev/null");
    EXPECT_EQ(run.nExitCode, 2);
    EXPECT_NE(run.strOutput.find("Usage:"), std::string::npos) << run.strOutput;
    EXPECT_NE(run.strOutput.find("--bogus"), std::string::npos) << run.strOutput;
}

TEST(StartupCommandLine, HelpAndVersionNeedNoDisplay) {
    // The X11 platform without a display would abort the program if a window system
    // were started: the answers must come first.
    const std::string noDisplay = " 2>&1 </dev/null";
    CScopedEnvironment env;
    env.Set("QT_QPA_PLATFORM", "xcb");
    env.Set("DISPLAY", std::nullopt);
    env.Set("WAYLAND_DISPLAY", std::nullopt);
    const CCommandRun help = RunProgram("--help" + noDisplay);
    const CCommandRun version = RunProgram("--version" + noDisplay);
    EXPECT_EQ(help.nExitCode, 0) << help.strOutput;
    EXPECT_EQ(help.strOutput.rfind("Usage: ombrelix", 0), 0u) << help.strOutput;
    EXPECT_NE(help.strOutput.find("--version"), std::string::npos) << help.strOutput;
    EXPECT_EQ(version.nExitCode, 0) << version.strOutput;
    // The project's version, the one About shows.
    EXPECT_EQ(version.strOutput, "ombrelix " OMBRELIX_VERSION "\n");
}

using StartupTest = CAppFixture;

TEST_F(StartupTest, WithoutArgumentsNoCameraAndTheNoCameraMenu) {
    Start();
    EXPECT_EQ(WindowCount(), 0);
    EXPECT_EQ(MenuTitles(Frame()), QStringList({"&File", "&Help"}));
    EXPECT_FALSE(Child<QMenu>(Frame(), "noCameraFileMenu")
                     ->actions()
                     .contains(Child<QAction>(Frame(), "closeAction")));
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_EQ(Frame().windowTitle(), QStringLiteral("Ombrelix"));
    EXPECT_TRUE(Frame().Sources().Capturing());
    // The splash is up over the client area, sized from it.
    ASSERT_NE(Child<QWidget>(Frame(), "splash"), nullptr);
    EXPECT_TRUE(Child<QWidget>(Frame(), "splash")->isVisible());
    // Placed in the main window's client area (below the menu bar, over the tool bar's
    // row), not below the tool bar.
    const int clientTop = Frame().menuBar()->geometry().bottom() + 1;
    EXPECT_EQ(Child<QWidget>(Frame(), "splash")->parentWidget(), &Frame());
    EXPECT_EQ(
        Child<QWidget>(Frame(), "splash")->geometry(),
        QRect(25, clientTop + 95, Frame().width() - 50, Frame().height() - clientTop - 95 - 55));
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
    m_pApp = std::make_unique<COmbrelixApp>(m_clock, m_platform);
    EXPECT_FALSE(m_pApp->InitInstance(CCommandLineInfo()));
    EXPECT_TRUE(installerShown);
    EXPECT_EQ(mainFrames, 0);
    EXPECT_EQ(m_pApp->MainFrame(), nullptr);
}

TEST_F(StartupTest, CameraFileOpensWithItsTitleAndTheCameraMenu) {
    // Capture drivers may be missing here: the test gives the application one source.
    const QString file = WriteCamera("motion.cam", 0);
    m_pApp = std::make_unique<COmbrelixApp>(m_clock, m_platform);
    COmbrelixApp& app = *m_pApp;
    CCommandLineInfo commandLine;
    ASSERT_TRUE(app.InitInstance(commandLine));
    app.SetVideoSources(1);
    Frame().OpenDocumentFile(file);
    ASSERT_EQ(WindowCount(), 1);
    EXPECT_EQ(Frame().ActiveChildFrame()->windowTitle(), QStringLiteral("motion.cam"));
    EXPECT_EQ(MenuTitles(Frame()),
              QStringList({"&File", "&Properties", "&View", "&Window", "&Help"}));
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(StartupTest, CommandLineCamerasThatCannotOpenAreReportedWithoutABox) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    const QString file = WriteCamera("motion.cam", 0);
    const QString refused = WriteCamera("second-source.cam", 1);
    const QString missing = QString::fromStdString(m_dir.File("missing.cam"));
    COmbrelixApp& app = Start({refused, missing, file});
    ASSERT_EQ(app.VideoSources(), 1);
    // The camera on the one source opens; the others are refused without a modal box,
    // so nothing waits for a click while the camera runs.
    EXPECT_EQ(WindowCount(), 1);
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join('|').toStdString();
    Wait(50);
    const QString expected = QStringLiteral("ombrelix: missing: cannot open camera file: %1: "
                                            "Camera for this file can not be accessed")
                                 .arg(missing);
    EXPECT_EQ(Frame().StatusText(), expected);
}

// A file that is not a camera file is refused with its reason, told as the other open
// failures are: a box for the user's Open, a diagnostic for the command line's. A short
// file opens and says where it ended.
TEST_F(StartupTest, AFileThatIsNotACameraFileIsRefusedWithTheReason) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    const QString bad = QString::fromStdString(m_dir.File("bad.cam"));
    WriteWholeFile(bad.toStdString(), "garbage\n");
    const QString empty = QString::fromStdString(m_dir.File("empty.cam"));
    WriteWholeFile(empty.toStdString(), "");
    COmbrelixApp& app = Start({bad});
    ASSERT_EQ(app.VideoSources(), 1);
    EXPECT_EQ(WindowCount(), 0);
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join('|').toStdString();
    Wait(50);
    EXPECT_EQ(Frame().StatusText(),
              QStringLiteral("ombrelix: bad: not a camera file: %1: line 1: \"garbage\"").arg(bad));

    EXPECT_EQ(Frame().OpenDocumentFile(empty), nullptr);
    EXPECT_EQ(m_messages,
              QStringList{QStringLiteral("not a camera file: %1: the file is empty").arg(empty)});

    m_messages.clear();
    const QString shortFile = QString::fromStdString(m_dir.File("short.cam"));
    WriteWholeFile(shortFile.toStdString(), "0\n1\n0\n");
    ASSERT_NE(Frame().OpenDocumentFile(shortFile), nullptr);
    EXPECT_EQ(
        m_messages,
        QStringList{
            QStringLiteral("camera file ends at line 3; later settings are 0: %1").arg(shortFile)});
}

// A camera file whose naming prefix leads out of the store folder opens with the prefix
// read inside it, and says so through the diagnostics.
TEST_F(StartupTest, PrefixLeadingOutOfTheFolderIsReadInsideItAndSaidSo) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    const QString file =
        WriteCamera("motion.cam", 0, [](CCameraSettings& s) { SetText(s.m_szNamePrefix, "../x"); });
    Start({file});
    ASSERT_EQ(WindowCount(), 1);
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join('|').toStdString();
    Wait(50);
    EXPECT_EQ(Frame().StatusText(),
              QStringLiteral("ombrelix: motion: naming prefix changed: %1: \"../x\" would leave "
                             "the store folder, read as \".._x\"")
                  .arg(file));
}

// Without any source the sheet could never be accepted: New says how to get one instead.
TEST_F(StartupTest, NewWithoutAnySourceSaysWhatToDo) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "", 1);
    COmbrelixApp& app = Start();
    ASSERT_EQ(app.VideoSources(), 0);
    app.OnFileNew();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].startsWith("No video source found: plug in a webcam, check that "
                                         "you may open /dev/video* (the video group), or add a "
                                         "network camera in File > Preferences"))
        << m_messages[0].toStdString();
    EXPECT_EQ(WindowCount(), 0);
}

// Cameras named on the command line open before the main window is first shown, and
// cascade all the same.
TEST_F(StartupTest, CommandLineCamerasCascade) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    Start({WriteCamera("a.cam", 0), WriteCamera("b.cam", 0)});
    const QList<QMdiSubWindow*> windows = Frame().MdiArea()->subWindowList(QMdiArea::CreationOrder);
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0]->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(windows[1]->geometry().topLeft(),
              QPoint(ChildFrameCascadeStep, ChildFrameCascadeStep));
}

// A typo in the driver list is told in the window too, with the item.
TEST_F(StartupTest, ATypoInTheDriverListIsToldWithTheItem) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern;Patern", 1);
    COmbrelixApp& app = Start();
    EXPECT_EQ(app.VideoSources(), 1);
    Wait(50);
    EXPECT_TRUE(Frame().StatusText().startsWith(
        "ombrelix: unknown video driver in OMBRELIX_VIDEO_DRIVERS: Patern: "))
        << Frame().StatusText().toStdString();
}

TEST_F(StartupTest, WithACommandLineCameraTheFirstNewOpensTheSheet) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    COmbrelixApp& app = Start({WriteCamera("motion.cam", 0)});
    ASSERT_EQ(WindowCount(), 1);
    bool sheetShown = false;
    AnswerDialog<CCameraSheet>([&](CCameraSheet* sheet) {
        sheetShown = true;
        sheet->reject();
    });
    app.OnFileNew();
    EXPECT_TRUE(sheetShown);
    EXPECT_EQ(WindowCount(), 1);
}

TEST_F(StartupTest, SourceCheckAgainstTheSourcesFound) {
    COmbrelixApp& app = Start();
    app.SetVideoSources(2);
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

TEST_F(StartupTest, RecentFilesOfTheOldLocationMoveOverOnce) {
    const QString a = WriteCamera("a.cam", 0);
    const QString b = WriteCamera("b.cam", 0);
    {
        QSettings old(QStringLiteral("Local AppWizard-Generated Applications"),
                      QStringLiteral("Ombrelix"));
        old.setValue("Recent File List/File1", a);
        old.setValue("Recent File List/File2", b);
    }
    CRecentFileList first;
    first.ReadList();
    EXPECT_EQ(first.Files(), QStringList({a, b}));
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("config/ombrelix/recent-files.conf")));
    QSettings old(QStringLiteral("Local AppWizard-Generated Applications"),
                  QStringLiteral("Ombrelix"));
    EXPECT_FALSE(old.contains("Recent File List/File1"));

    // Once moved, the list is the new file's: an entry the user removed stays removed.
    first.Remove(0);
    first.WriteList();
    old.setValue("Recent File List/File1", a); // an older version running meanwhile
    old.sync();
    CRecentFileList next;
    next.ReadList();
    EXPECT_EQ(next.Files(), QStringList({b}));
}

TEST_F(StartupTest, RecentFileListKeepsFourNewestFirst) {
    COmbrelixApp& app = Start();
    app.SetVideoSources(1);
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
    EXPECT_EQ(app.RecentFiles().Files(), expected);

    // Written into Ombrelix's own configuration folder, read back by the next run.
    QSettings settings(QString::fromStdString(m_dir.File("config/ombrelix/recent-files.conf")),
                       QSettings::IniFormat);
    EXPECT_EQ(settings.value("Recent File List/File1").toString(), files[5]);
    EXPECT_EQ(settings.value("Recent File List/File4").toString(), files[2]);
    EXPECT_FALSE(settings.contains("Recent File List/File5"));
    CRecentFileList next;
    next.ReadList();
    EXPECT_EQ(next.Files(), expected);
    EXPECT_TRUE(RecentAction(3)->isVisible());
    EXPECT_TRUE(RecentAction(0)->text().endsWith("cam5.cam"));
}

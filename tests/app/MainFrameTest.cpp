#include "AppFixture.h"
#include "tests/settings_ui/SheetFixture.h"

#include "app/KeyboardLocks.h"
#include "platform/CameraFileLock.h"
#include "settings_ui/CameraSheet.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using MainFrameTest = CAppFixture;

TEST_F(MainFrameTest, PropertiesCommandsFollowTheActiveCamera) {
    COmbrelixApp& app = Start();
    for (QAction* action : PropertiesActions()) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
    EXPECT_FALSE(Child<QAction>(Frame(), "saveAction")->isEnabled());
    EXPECT_TRUE(Child<QAction>(Frame(), "helpAction")->isEnabled());

    app.SetVideoSources(1);
    ASSERT_NE(Frame().OpenDocumentFile(WriteCamera("a.cam", 0)), nullptr);
    for (QAction* action : PropertiesActions()) {
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    }
    EXPECT_EQ(PropertiesAction(0)->shortcut(), QKeySequence("Ctrl+V"));

    Frame().OnFileClose();
    Wait(50); // the closed window goes with the event loop
    EXPECT_EQ(WindowCount(), 0);
    EXPECT_FALSE(PropertiesAction(0)->isEnabled());
}

TEST_F(MainFrameTest, PropertiesCommandsTextsAcceleratorsAndToolBar) {
    Start();
    struct Expected {
        int id;
        const char* text;
        const char* shortcut;
        const char* prompt;
        const char* toolTip;
    };
    const Expected expected[] = {
        {32771, "&Video Source\tCtrl+V", "Ctrl+V", "Select Video Source", "Video Source"},
        {32772, "Video &Filter\tCtrl+F", "Ctrl+F", "Select Video Filter", "Video Filter"},
        {32775, "&Trigger\tCtrl+T", "Ctrl+T", "Select Trigger", "Trigger"},
        {32776, "&Schedule", "", "Select Schedule", "Schedule"},
        {32777, "St&ore Image/Log\tCtrl+I", "Ctrl+I", "Store Log/Images", "Store Log/Images"},
        {32778, "&Internet Parameters\tCtrl+P", "Ctrl+P", "Internet Parameters",
         "Internet Parameters"},
        {32779, "&Process/Log\tCtrl+L", "Ctrl+L", "Process/Log", "Process/Log"},
    };
    for (int page = 0; page < PropertiesPageCount; ++page) {
        QAction* action = PropertiesAction(page);
        EXPECT_EQ(action->data().toInt(), expected[page].id);
        EXPECT_EQ(action->text(), QString::fromLatin1(expected[page].text));
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(expected[page].shortcut)));
        EXPECT_EQ(action->statusTip(), QString::fromLatin1(expected[page].prompt));
        EXPECT_EQ(action->toolTip(), QString::fromLatin1(expected[page].toolTip));
    }
    EXPECT_EQ(Child<QAction>(Frame(), "newAction")->shortcut(), QKeySequence("Ctrl+N"));
    EXPECT_EQ(Child<QAction>(Frame(), "openAction")->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(Child<QAction>(Frame(), "saveAction")->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(Child<QAction>(Frame(), "helpAction")->text(),
              QStringLiteral("How to use Ombrelix ?\tF1"));
    EXPECT_EQ(Child<QAction>(Frame(), "helpAction")->statusTip(),
              QStringLiteral("How to use Ombrelix?"));
    EXPECT_EQ(Child<QAction>(Frame(), "helpAction")->toolTip(), QStringLiteral("Help"));

    // New, Open, Save, separator, the seven commands, separator, help.
    const QList<QAction*> buttons = Child<QToolBar>(Frame(), "Toolbar")->actions();
    ASSERT_EQ(buttons.size(), 13);
    EXPECT_EQ(buttons[0], Child<QAction>(Frame(), "newAction"));
    EXPECT_EQ(buttons[1], Child<QAction>(Frame(), "openAction"));
    EXPECT_EQ(buttons[2], Child<QAction>(Frame(), "saveAction"));
    EXPECT_TRUE(buttons[3]->isSeparator());
    for (int page = 0; page < PropertiesPageCount; ++page) {
        EXPECT_EQ(buttons[4 + page], PropertiesAction(page));
    }
    EXPECT_TRUE(buttons[11]->isSeparator());
    EXPECT_EQ(buttons[12], Child<QAction>(Frame(), "helpAction"));
    EXPECT_EQ(Child<QToolBar>(Frame(), "Toolbar")->iconSize(), QSize(34, 37));
    EXPECT_TRUE(Child<QToolBar>(Frame(), "Toolbar")->isMovable());

    // Status bar: the message pane ("Ready"), then CAP, NUM, SCRL.
    QStringList panes;
    for (QLabel* label : Frame().statusBar()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        panes.append(label->text());
    }
    EXPECT_EQ(panes, QStringList({"Ready", "CAP", "NUM", "SCRL"}));
}

TEST_F(MainFrameTest, WindowIconIsTheIconOfTheDesktopEntry) {
    Start();
    const QIcon icon = Frame().windowIcon();
    for (const int size : {48, 128, 256}) {
        const QImage installed(QStringLiteral(OMBRELIX_SOURCE_DIR "/packaging/icons/%1x%1/"
                                                                  "org.ombrelix.ombrelix.png")
                                   .arg(size));
        ASSERT_FALSE(installed.isNull()) << size;
        const QImage shown = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(shown.size(), installed.size()) << size;
        // Opaque pixels alike (edges may round differently when premultiplied).
        int differing = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb pixel = installed.pixel(x, y);
                differing += qAlpha(pixel) == 255 && shown.pixel(x, y) != pixel;
            }
        }
        EXPECT_EQ(differing, 0) << size;
    }
}

TEST_F(MainFrameTest, LockPanesShowTheKeyboardFromTheStart) {
    // No X server here: the test stands in for the window system's indicators.
    KeyboardLocks indicators = {true, false, true};
    SetKeyboardLockSource([&indicators] { return std::optional<KeyboardLocks>(indicators); });
    Start();
    std::array<QLabel*, 3> panes = {};
    const QList<QLabel*> labels =
        Frame().statusBar()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(labels.size(), 4);
    std::copy(labels.begin() + 1, labels.end(), panes.begin());
    const auto shown = [&panes] {
        return KeyboardLocks{panes[0]->isEnabled(), panes[1]->isEnabled(), panes[2]->isEnabled()};
    };
    EXPECT_EQ(shown(), (KeyboardLocks{true, false, true}));

    // Caps Lock pressed: the pane follows the indicator once the key is up.
    QTest::keyPress(&Frame(), Qt::Key_CapsLock);
    indicators = {false, false, true};
    QTest::keyRelease(&Frame(), Qt::Key_CapsLock);
    EXPECT_EQ(shown(), indicators);
    // Keys pressed in another program are seen when the window is active again.
    indicators = {false, true, false};
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&Frame(), &activate);
    EXPECT_EQ(shown(), indicators);

    // Where the indicators cannot be read, each press toggles its pane.
    SetKeyboardLockSource([] { return std::optional<KeyboardLocks>(); });
    QTest::keyClick(&Frame(), Qt::Key_NumLock);
    QTest::keyClick(&Frame(), Qt::Key_ScrollLock);
    EXPECT_EQ(shown(), (KeyboardLocks{false, false, true}));
    SetKeyboardLockSource({});
}

// New camera windows cascade from the top-left corner, each a step below and right of
// the one before, so none hides the window opened before it.
TEST_F(MainFrameTest, NewCameraWindowsCascadeFromTheTopLeft) {
    COmbrelixApp& app = Start();
    app.SetVideoSources(1);
    QList<CChildFrame*> frames;
    frames.append(Frame().OpenDocumentFile(WriteCamera("a.cam", 0)));
    WriteCamera("temp.cam", 0);
    frames.append(Frame().NewDocumentFromExchangeFile());
    frames.append(Frame().NewDocumentFromExchangeFile());
    Frame().OnWindowNew();
    frames.append(Frame().ActiveChildFrame());
    ASSERT_EQ(WindowCount(), 4);
    for (int k = 0; k < frames.size(); ++k) {
        ASSERT_NE(frames[k], nullptr);
        const int step = k * ChildFrameCascadeStep;
        EXPECT_EQ(frames[k]->geometry(), QRect(step, step, 320, 240))
            << frames[k]->windowTitle().toStdString();
    }
    // The Events button is a raised button on its own background, not text on the picture.
    EXPECT_FALSE(frames[0]->EventsButton()->autoRaise());
    EXPECT_TRUE(frames[0]->EventsButton()->autoFillBackground());
    EXPECT_EQ(frames[0]->windowTitle(), QStringLiteral("a.cam"));
    EXPECT_EQ(frames[1]->windowTitle(), QStringLiteral("capture1"));
    EXPECT_EQ(frames[2]->windowTitle(), QStringLiteral("capture2:1"));
    EXPECT_EQ(frames[3]->windowTitle(), QStringLiteral("capture2:2"));
    EXPECT_EQ(frames[3]->GetActiveView()->GetDocument(), frames[2]->GetActiveView()->GetDocument());
    EXPECT_EQ(Frame().windowTitle(), QStringLiteral("Ombrelix - capture2"));

    frames[3]->close();
    Wait(50);
    EXPECT_EQ(frames[2]->windowTitle(), QStringLiteral("capture2"));
}

TEST_F(MainFrameTest, FirstActivationStartsTheCameraAndAMinimisedWindowKeepsWatching) {
    COmbrelixApp& app = Start();
    app.SetVideoSources(1);
    CChildFrame* frame = Frame().OpenDocumentFile(WriteCamera("a.cam", 0));
    ASSERT_NE(frame, nullptr);
    COmbrelixView* view = frame->GetActiveView();
    EXPECT_TRUE(view->Watching());
    Run(1000);
    EXPECT_GE(view->TickCount(), 2);

    frame->showMinimized();
    Wait(100);
    const int64_t ticks = view->TickCount();
    Run(1000);
    EXPECT_GE(view->TickCount(), ticks + 2);
}

TEST_F(MainFrameTest, ACameraCoveredByAnotherKeepsWatching) {
    COmbrelixApp& app = Start();
    app.SetVideoSources(1);
    CChildFrame* below = Frame().OpenDocumentFile(WriteCamera("a.cam", 0));
    CChildFrame* above = Frame().OpenDocumentFile(WriteCamera("b.cam", 0));
    ASSERT_NE(below, nullptr);
    ASSERT_NE(above, nullptr);
    above->setGeometry(below->geometry()); // cascaded at first: now right over it
    Wait(100);
    ASSERT_TRUE(below->GetActiveView()->visibleRegion().isEmpty());
    const int64_t belowTicks = below->GetActiveView()->TickCount();
    const int64_t aboveTicks = above->GetActiveView()->TickCount();
    Run(1000);
    EXPECT_GE(below->GetActiveView()->TickCount(), belowTicks + 2);
    EXPECT_GE(above->GetActiveView()->TickCount(), aboveTicks + 2);
}

TEST_F(MainFrameTest, ConverterRunnableWhileTheProgramRuns) {
    WriteWholeFile(m_dir.File("jcv.rlx"), "converter"); // written as data, like the installer
    std::filesystem::permissions(m_dir.File("jcv.rlx"), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
    Start();
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("jcv.exe")));
    EXPECT_EQ(::access(m_dir.File("jcv.exe").c_str(), X_OK), 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("jcv.rlx")));
    m_pApp.reset(); // a normal exit
    EXPECT_EQ(ReadWholeFile(m_dir.File("jcv.rlx")), "converter");
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("jcv.exe")));

    // A present target is never overwritten; a missing converter is no error.
    WriteWholeFile(m_dir.File("jcv.exe"), "other");
    Start();
    EXPECT_EQ(ReadWholeFile(m_dir.File("jcv.exe")), "other");
    EXPECT_EQ(ReadWholeFile(m_dir.File("jcv.rlx")), "converter");
    m_pApp.reset();
    std::filesystem::remove(m_dir.File("jcv.rlx"));
    std::filesystem::remove(m_dir.File("jcv.exe"));
    Start();
    m_pApp.reset();
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("jcv.rlx")));
}

TEST_F(MainFrameTest, SaveWritesTheCameraFileAndSaveAsRenamesTheWindow) {
    COmbrelixApp& app = Start();
    app.SetVideoSources(1);
    CChildFrame* frame = Frame().OpenDocumentFile(WriteCamera("a.cam", 0));
    ASSERT_NE(frame, nullptr);
    COmbrelixDoc* doc = frame->GetActiveView()->GetDocument();
    doc->m_nDetectionLevel = 42;
    Frame().OnFileSave();
    CCameraSettings read;
    ASSERT_TRUE(ReadCameraFile(read, m_dir.File("a.cam")));
    EXPECT_EQ(read.m_nDetectionLevel, 42);

    // Save As with a bare name: ".cam" is added; the window takes the new name.
    EXPECT_TRUE(Frame().SaveDocumentAs(*doc, QString::fromStdString(m_dir.File("b"))));
    ASSERT_TRUE(ReadCameraFile(read, m_dir.File("b.cam")));
    EXPECT_EQ(read.m_nDetectionLevel, 42);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("b.cam"));
    EXPECT_EQ(doc->PathName(), m_dir.File("b.cam"));
    EXPECT_EQ(app.RecentFiles().Files().first(), QString::fromStdString(m_dir.File("b.cam")));

    // A file that cannot be written is reported and the camera keeps its file.
    EXPECT_FALSE(Frame().SaveDocumentAs(*doc, QString::fromStdString(m_dir.File("gone/c.cam"))));
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].contains("could not be written: No such file or directory"))
        << m_messages[0].toStdString();
    EXPECT_EQ(doc->PathName(), m_dir.File("b.cam"));
}

// A running camera's file is locked wherever it is: after Save As of a new camera, after a
// save that replaced the file, and a file another run holds is never replaced.
TEST_F(MainFrameTest, ARunningCameraKeepsItsFileLockedThroughEverySave) {
    COmbrelixApp& app = Start();
    app.SetVideoSources(1);
    const auto lockedElsewhere = [](const std::string& path) {
        CCameraFileLock other;
        std::string error;
        return !other.Acquire(path, error) && error == "the camera is already running";
    };

    WriteCamera("temp.cam", 0);
    CChildFrame* fresh = Frame().NewDocumentFromExchangeFile();
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(fresh->GetActiveView()->Watching());
    COmbrelixDoc& newCamera = *fresh->GetActiveView()->GetDocument();
    ASSERT_TRUE(Frame().SaveDocumentAs(newCamera, QString::fromStdString(m_dir.File("c.cam"))));
    EXPECT_TRUE(lockedElsewhere(m_dir.File("c.cam")));

    CChildFrame* opened = Frame().OpenDocumentFile(WriteCamera("a.cam", 0));
    ASSERT_NE(opened, nullptr);
    Frame().OnFileSave(); // the active camera: a.cam, whose file is replaced whole
    EXPECT_TRUE(lockedElsewhere(m_dir.File("a.cam")));

    // Another run's file is left as it is, and the camera keeps its own.
    const std::string held = WriteCamera("d.cam", 0).toStdString();
    const std::string before = ReadWholeFile(held);
    CCameraFileLock other;
    std::string error;
    ASSERT_TRUE(other.Acquire(held, error)) << error;
    EXPECT_FALSE(Frame().SaveDocumentAs(newCamera, QString::fromStdString(held)));
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].endsWith("could not be written: the camera is already running."))
        << m_messages[0].toStdString();
    EXPECT_EQ(ReadWholeFile(held), before);
    EXPECT_EQ(newCamera.PathName(), m_dir.File("c.cam"));
    EXPECT_TRUE(lockedElsewhere(m_dir.File("c.cam")));

    // The lock goes with the camera's last window.
    fresh->close();
    Wait(50);
    EXPECT_FALSE(lockedElsewhere(m_dir.File("c.cam")));
}

// A camera made with New and never saved asks before its settings go, at its last
// window's close and at exit; a camera with a file never asks.
TEST_F(MainFrameTest, CloseAndExitAskBeforeANewCamerasSettingsAreLost) {
    COmbrelixApp& app = Start();
    app.SetVideoSources(1);
    ASSERT_NE(Frame().OpenDocumentFile(WriteCamera("a.cam", 0)), nullptr);
    WriteCamera("temp.cam", 0, [](CCameraSettings& s) { s.m_nDetectionLevel = 77; });
    CChildFrame* fresh = Frame().NewDocumentFromExchangeFile();
    ASSERT_NE(fresh, nullptr);
    const QStringList question{"Save changes to capture1?"};

    // Cancel keeps the program and both cameras.
    m_saveAnswer = ESaveAnswer::Cancel;
    EXPECT_FALSE(Frame().close());
    EXPECT_EQ(m_questions, question);
    Wait(50);
    EXPECT_EQ(WindowCount(), 2);
    m_questions.clear();
    EXPECT_FALSE(fresh->close());
    Frame().OnFileClose(); // the new camera is the active one
    EXPECT_EQ(m_questions, question + question);
    Wait(50);
    EXPECT_EQ(WindowCount(), 2);

    // A second window keeps the camera: only its last window asks.
    m_questions.clear();
    Frame().OnWindowNew();
    EXPECT_TRUE(fresh->close());
    Wait(50);
    EXPECT_TRUE(m_questions.isEmpty());
    ASSERT_EQ(WindowCount(), 2);

    // Save: the Save As dialog offers the camera's name, and the program goes with the
    // camera kept.
    m_saveAnswer = ESaveAnswer::Save;
    const QString kept = QString::fromStdString(m_dir.File("capture1.cam"));
    AnswerDialog<QFileDialog>([](QFileDialog* dialog) {
        static_cast<QDialog*>(dialog)->accept(); // as the dialog's Save button does
    });
    EXPECT_TRUE(Frame().close());
    EXPECT_EQ(m_questions, question);
    CCameraSettings saved;
    ASSERT_TRUE(ReadCameraFile(saved, kept.toStdString()));
    EXPECT_EQ(saved.m_nDetectionLevel, 77);
}

namespace {

// A camera file on source 0 whose detection level tells the versions apart.
void WriteLevel(const std::string& path, int level) {
    CCameraSettings settings;
    FillNewCameraDefaults(settings, std::filesystem::path(path).parent_path().string());
    settings.m_nVideoSource = 0;
    settings.m_nWindowX1 = 640;
    settings.m_nWindowY1 = 480;
    settings.m_nDetectionLevel = level;
    ASSERT_TRUE(WriteCameraFile(settings, path));
}

int LevelIn(const std::string& path) {
    CCameraSettings settings;
    return ReadCameraFile(settings, path) ? settings.m_nDetectionLevel : -1;
}

} // namespace

TEST_F(MainFrameTest, PropertiesEditTheActiveCameraThroughTheExchangeFile) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    COmbrelixApp& app = Start();
    ASSERT_GE(app.VideoSources(), 1);
    WriteLevel(m_dir.File("a.cam"), 33);
    WriteLevel(m_dir.File("b.cam"), 44);
    CChildFrame* frameA = Frame().OpenDocumentFile(QString::fromStdString(m_dir.File("a.cam")));
    CChildFrame* frameB = Frame().OpenDocumentFile(QString::fromStdString(m_dir.File("b.cam")));
    ASSERT_TRUE(frameA && frameB);
    COmbrelixDoc* docA = frameA->GetActiveView()->GetDocument();
    COmbrelixDoc* docB = frameB->GetActiveView()->GetDocument();
    // An earlier sheet's settings lie in the exchange file.
    WriteLevel(m_dir.File("temp.cam"), 55);

    // Each sheet opens on the active camera's own settings, on its page alone.
    struct Step {
        CChildFrame* frame;
        int page;
        const char* typedLevel; // null: Cancel
        int startLevel;         // what the sheet shows
        int levelA;
        int levelB;
    };
    const Step steps[] = {
        {frameB, 3, nullptr, 44, 33, 44}, // Cancel changes nothing
        {frameB, 2, "", 44, 33, 44},      // OK unchanged keeps camera B as it was
        {frameA, 2, "", 33, 33, 44},      // the last sheet was B's: A's still shows A
        {frameA, 2, "12", 33, 12, 44},    // an edit reaches A and its file only
    };
    for (const Step& step : steps) {
        Frame().MdiArea()->setActiveSubWindow(step.frame);
        int shownTab = -1;
        int startLevel = -1;
        QString title;
        AnswerDialog<CCameraSheet>([&](CCameraSheet* sheet) {
            shownTab = sheet->TabBar()->currentIndex();
            title = sheet->windowTitle();
            startLevel = sheet->Record().m_nDetectionLevel;
            if (!step.typedLevel) {
                sheet->reject();
                return;
            }
            if (*step.typedLevel) {
                sheettest::TypeInto(sheettest::Labelled(sheet->Page(2), "Detection Level (%)"),
                                    QString::fromLatin1(step.typedLevel));
            }
            sheet->OkButton()->click();
        });
        Frame().OnProperties(step.page);
        EXPECT_EQ(shownTab, step.page);
        // Titled for editing, with the camera's name.
        EXPECT_EQ(title, QStringLiteral("Camera Capture Settings - ") + step.frame->windowTitle());
        EXPECT_EQ(startLevel, step.startLevel);
        EXPECT_EQ(docA->m_nDetectionLevel, step.levelA);
        EXPECT_EQ(docB->m_nDetectionLevel, step.levelB);
        EXPECT_EQ(LevelIn(m_dir.File("a.cam")), step.levelA);
        EXPECT_EQ(LevelIn(m_dir.File("b.cam")), step.levelB);
    }

    // A camera never saved changes in memory only: no camera file appears.
    ASSERT_NE(Frame().NewDocumentFromExchangeFile(), nullptr);
    COmbrelixDoc* unsaved = Frame().ActiveView()->GetDocument();
    AnswerDialog<CCameraSheet>([](CCameraSheet* sheet) {
        sheettest::TypeInto(sheettest::Labelled(sheet->Page(2), "Detection Level (%)"), "66");
        sheet->OkButton()->click();
    });
    Frame().OnProperties(2);
    EXPECT_EQ(unsaved->m_nDetectionLevel, 66);
    EXPECT_EQ(LevelIn(m_dir.File("a.cam")), 12);
    int camFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        camFiles += entry.path().extension() == ".cam";
    }
    EXPECT_EQ(camFiles, 3); // a.cam, b.cam and temp.cam
}

TEST_F(MainFrameTest, SecondNewOpensTheNewCameraSheet) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    COmbrelixApp& app = Start(); // the start-up New was the first
    Frame().Sources().SetSheetSource(0);
    bool okEnabled = true;
    int sheetSource = 0;
    AnswerDialog<CCameraSheet>([&](CCameraSheet* sheet) {
        okEnabled = sheet->OkButton()->isEnabled();
        sheetSource = Frame().Sources().SheetSource();
        sheet->reject();
    });
    app.OnFileNew();
    EXPECT_FALSE(okEnabled); // no source chosen yet
    EXPECT_EQ(sheetSource, NoVideoSource);
    EXPECT_EQ(WindowCount(), 0); // cancelled
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("temp.cam")));
}

TEST_F(MainFrameTest, AcceleratorsOpenTheSheetOnlyWithACameraAndF1TheHelpAtHowToUse) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    COmbrelixApp& app = Start();
    ASSERT_GE(app.VideoSources(), 1);
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));

    // Ctrl+V: nothing without a camera, the sheet on its first page with one.
    int sheets = 0;
    int shownTab = -1;
    // The answer polls for tries + 1 times 50 ms; it must be over before this test ends.
    const auto answer = [&](int tries) {
        AnswerDialog<CCameraSheet>(
            [&](CCameraSheet* sheet) {
                ++sheets;
                shownTab = sheet->TabBar()->currentIndex();
                sheet->reject();
            },
            tries);
    };
    answer(4);
    QTest::keyClick(&Frame(), Qt::Key_V, Qt::ControlModifier);
    Wait(400);
    EXPECT_EQ(sheets, 0);
    WriteLevel(m_dir.File("a.cam"), 33);
    ASSERT_NE(Frame().OpenDocumentFile(QString::fromStdString(m_dir.File("a.cam"))), nullptr);
    answer(60);
    QTest::keyClick(&Frame(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(shownTab, 0);

    // F1: the help window, scrolled so that the heading of context 100 is at the top.
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    QTest::keyClick(&Frame(), Qt::Key_F1);
    QTextBrowser* browser = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == QStringLiteral("Ombrelix Help")) {
            browser = window->findChild<QTextBrowser*>();
        }
    }
    ASSERT_NE(browser, nullptr);
    const QTextCursor heading =
        browser->document()->find(QStringLiteral("How to use Ombrelix"), 30);
    ASSERT_FALSE(heading.isNull());
    EXPECT_GT(browser->verticalScrollBar()->value(), 0);
    EXPECT_LE(std::abs(browser->cursorRect(heading).top()), 4);
    browser->window()->close();
}

TEST_F(MainFrameTest, CameraWindowsCloseInAnyOrderAndTheRestKeepRunning) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    COmbrelixApp& app = Start();
    ASSERT_GE(app.VideoSources(), 1);
    WriteLevel(m_dir.File("a.cam"), 10);
    WriteLevel(m_dir.File("b.cam"), 10);
    CChildFrame* first = Frame().OpenDocumentFile(QString::fromStdString(m_dir.File("a.cam")));
    ASSERT_NE(first, nullptr);
    Frame().OnWindowNew();
    CChildFrame* second = Frame().ActiveChildFrame();
    CChildFrame* other = Frame().OpenDocumentFile(QString::fromStdString(m_dir.File("b.cam")));
    ASSERT_NE(other, nullptr);
    Run(500);

    // The camera's first window goes; its second window keeps the camera and runs on.
    first->close();
    Wait(50);
    ASSERT_EQ(WindowCount(), 2);
    COmbrelixView* view = second->GetActiveView();
    EXPECT_EQ(view->GetDocument()->Title(), "a.cam");
    EXPECT_EQ(second->windowTitle(), QStringLiteral("a.cam"));
    const int64_t ticks = view->TickCount();
    other->close();
    Wait(50);
    Run(1000);
    EXPECT_EQ(WindowCount(), 1);
    EXPECT_GT(view->TickCount(), ticks);
    EXPECT_EQ(Frame().windowTitle(), QStringLiteral("Ombrelix - a.cam"));
    // The fixture's exit then closes the program with that window open.
}

TEST_F(MainFrameTest, NewCameraFromTheSheetRunsOnThePatternSourceAndStoresItsEvent) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    COmbrelixApp& app = Start();
    ASSERT_GE(app.VideoSources(), 1);
    AnswerDialog<CCameraSheet>([](CCameraSheet* sheet) {
        QComboBox* sources = sheet->Page(0)->findChild<QComboBox*>();
        ASSERT_NE(sources, nullptr);
        QTest::keyClick(sources, Qt::Key_Down); // the pattern source
        // No detection time: the first tick, against the empty reference, is an event; the
        // lighting gate a new camera has would take that whole-picture change for a lamp.
        for (QLabel* pLabel : sheet->Page(2)->findChildren<QLabel*>()) {
            if (pLabel->text() == "Detection time to action (sec)") {
                static_cast<QLineEdit*>(pLabel->buddy())->setText("0");
            }
        }
        for (QCheckBox* pBox : sheet->Page(2)->findChildren<QCheckBox*>()) {
            if (pBox->text() == "Ignore lighting changes") {
                pBox->click();
            }
        }
        sheet->OkButton()->click();
    });
    app.OnFileNew();
    ASSERT_EQ(WindowCount(), 1);
    COmbrelixView* view = Frame().ActiveView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDocument()->m_nVideoSource, 0);
    EXPECT_TRUE(view->GetDocument()->PathName().empty());
    EXPECT_EQ(Frame().ActiveChildFrame()->windowTitle(), QStringLiteral("capture1"));
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("temp.cam")));
    EXPECT_NE(ReadWholeFile(m_dir.File("temp.cam")).find("\nperiods=1"), std::string::npos);

    // The defaults store a DIB and a log line per event; the first frame is one.
    Run(1000);
    EXPECT_GE(view->Sequence(), 1);
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("img000001-00.dib")));
    EXPECT_NE(ReadWholeFile(m_dir.File("log.txt")).find("detect."), std::string::npos);
}

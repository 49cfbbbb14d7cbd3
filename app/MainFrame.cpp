#include "app/MainFrame.h"

#include "drivers/NetworkDriver.h"
#include "platform/Converter.h"

#include "app/CameraRun.h"
#include "app/ChildFrame.h"
#include "app/HelpWindow.h"
#include "app/KeyboardLocks.h"
#include "app/MessagesAsDiagnostic.h"
#include "app/OmbrelixApp.h"
#include "app/OmbrelixView.h"
#include "app/PreferencesDlg.h"
#include "app/SplashWnd.h"
#include "app/ToolBarIcons.h"
#include "browser/EventBrowser.h"
#include "camera/CameraName.h"
#include "camera/OmbrelixDoc.h"
#include "platform/Diagnostics.h"
#include "settings_ui/AppStrings.h"
#include "settings_ui/MessageBox.h"
#include "settings_ui/ObjectNames.h"

#include "settings_ui/CameraSheet.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <algorithm>
#include <filesystem>

namespace {

struct PropertiesCommand {
    int nId;
    const char* pszText;
    const char* pszShortcut; // null: no accelerator
    const char* pszPrompt;
    const char* pszToolTip;
    ToolBarImage image;
};

// In page order; the ids are those of the menu resource.
const PropertiesCommand PropertiesCommands[PropertiesPageCount] = {
    {32771, "&Video Source\tCtrl+V", "Ctrl+V", "Select Video Source", "Video Source",
     ToolBarImage::VideoSource},
    {32772, "Video &Filter\tCtrl+F", "Ctrl+F", "Select Video Filter", "Video Filter",
     ToolBarImage::VideoFilter},
    {32775, "&Trigger\tCtrl+T", "Ctrl+T", "Select Trigger", "Trigger", ToolBarImage::Trigger},
    {32776, "&Schedule", nullptr, "Select Schedule", "Schedule", ToolBarImage::Schedule},
    {32777, "St&ore Image/Log\tCtrl+I", "Ctrl+I", "Store Log/Images", "Store Log/Images",
     ToolBarImage::StoreImages},
    {32778, "&Internet Parameters\tCtrl+P", "Ctrl+P", "Internet Parameters", "Internet Parameters",
     ToolBarImage::Internet},
    {32779, "&Process/Log\tCtrl+L", "Ctrl+L", "Process/Log", "Process/Log", ToolBarImage::Process},
};

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A camera's or a file's name in a menu entry: an '&' of it is shown, not taken for the
// mark of the entry's key.
QString MenuName(QString name) {
    return name.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

CMainFrame::CMainFrame(COmbrelixApp& app)
    : m_pApp(&app), m_pSources(&app.Sources()), m_runs(app.Cameras()),
      m_messages(this,
                 [this](const CDiagnostic& diagnostic) { OnDiagnostic(diagnostic, nullptr); }),
      m_pMdiArea(new QMdiArea(this)) {
    MakeConverterRunnable();
    m_pSources->SetSheetSource(NoVideoSource);

    setWindowTitle(QString::fromLatin1(AppTitle));
    setWindowIcon(ApplicationIcon());
    setCentralWidget(m_pMdiArea);
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);
    // The main window covers the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(screen->availableGeometry());
    }
}

CMainFrame::~CMainFrame() {
    // Every camera stops at once, each finishing its actions, before the windows go.
    m_pApp->Cameras().StopAll();
    // Closed windows awaiting deletion are no longer in the area's list: take them all.
    qDeleteAll(findChildren<CChildFrame*>());
    // The capture threads report through this window's platform: they end with it.
    m_pSources->StopCapture();
    if (m_pPreviousDiagnostics) {
        m_pSources->SetDiagnostics(*m_pPreviousDiagnostics);
    }
    SetNetworkDiagnostics(nullptr);
    StoreConverter();
}

bool CMainFrame::OnCreate() {
    m_bSplashShown = 0;
    CreateActions();
    CreateMenus();
    if (!CreateToolBars() || !CreateStatusBar()) {
        return false;
    }
    SetNetworkDiagnostics(&m_messages); // network cameras' losses show in this window
    m_pSources->ProbeFormats();
    m_pPreviousDiagnostics = &m_pSources->Diagnostics();
    m_pSources->SetDiagnostics(m_messages);
    m_pSources->StartCapture();
    if (m_pApp) {
        m_pApp->SetVideoSources(m_pSources->SourceCount());
    }
    // The names by which tools that drive the window (tests, accessibility) find its
    // commands and menus.
    SetObjectNames({{m_pNewAction, "newAction"},
                    {m_pOpenAction, "openAction"},
                    {m_pCloseAction, "closeAction"},
                    {m_pSaveAction, "saveAction"},
                    {m_pSaveAsAction, "saveAsAction"},
                    {m_pExitAction, "exitAction"},
                    {m_pPreferencesAction, "preferencesAction"},
                    {m_pHelpAction, "helpAction"},
                    {m_pAboutAction, "aboutAction"},
                    {m_pNewWindowAction, "newWindowAction"},
                    {m_pCascadeAction, "cascadeAction"},
                    {m_pTileAction, "tileAction"},
                    {m_pArrangeAction, "arrangeAction"},
                    {m_pEventsAction, "eventsAction"},
                    {m_pNoCameraFileMenu, "noCameraFileMenu"},
                    {m_pCameraFileMenu, "cameraFileMenu"},
                    {m_pWindowMenu, "windowMenu"},
                    {m_pViewMenu, "viewMenu"}});
    for (int page = 0; page < PropertiesPageCount; ++page) {
        m_apPropertiesAction[size_t(page)]->setObjectName(
            QStringLiteral("propertiesAction%1").arg(page));
    }
    for (size_t i = 0; i < m_apRecentAction.size(); ++i) {
        m_apRecentAction[i]->setObjectName(QStringLiteral("recentAction%1").arg(i));
    }
    // The menu is in place before the splash measures the client area below it.
    UpdateMenus();
    ShowSplash();
    return true;
}

void CMainFrame::ShowSplash() {
    // The splash takes its size from the client area: lay the bars and the area out now,
    // before the window is first shown.
    if (layout()) {
        layout()->activate();
    }
    m_pSplash = new CSplashWnd(this, &m_bSplashShown, Platform());
    m_pSplash->setObjectName(QStringLiteral("splash"));
    m_pSplash->Create();
    m_bSplashShown = 1;
}

void CMainFrame::focusInEvent(QFocusEvent* event) {
    QMainWindow::focusInEvent(event);
    if (m_bSplashShown == 1 && m_pSplash) {
        m_pSplash->OnMainFrameFocus();
    }
}

void CMainFrame::CreateActions() {
    // The prompt goes to the status bar, the tool tip (when given) to the tool bar button.
    auto makeAction = [this](const char* text, const char* shortcut, const char* prompt,
                             const char* toolTip = nullptr) {
        QAction* action = new QAction(QString::fromLatin1(text), this);
        if (shortcut) {
            action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        }
        action->setStatusTip(QString::fromLatin1(prompt));
        if (toolTip) {
            action->setToolTip(QString::fromLatin1(toolTip));
        }
        // Actions on the window itself keep their accelerators whichever menu is shown.
        addAction(action);
        return action;
    };

    m_pNewAction = makeAction("&New\tCtrl+N", "Ctrl+N", "Create a new camera", "New");
    m_pNewAction->setIcon(ToolBarIcon(ToolBarImage::New));
    connect(m_pNewAction, &QAction::triggered, this, [this] {
        if (m_pApp) {
            m_pApp->OnFileNew();
        }
    });
    m_pOpenAction =
        makeAction("&Open...\tCtrl+O", "Ctrl+O", "Open an existing camera file", "Open");
    m_pOpenAction->setIcon(ToolBarIcon(ToolBarImage::Open));
    connect(m_pOpenAction, &QAction::triggered, this, &CMainFrame::OnFileOpen);
    m_pCloseAction = makeAction("&Close", nullptr, "Close the active camera");
    connect(m_pCloseAction, &QAction::triggered, this, &CMainFrame::OnFileClose);
    m_pSaveAction = makeAction("&Save\tCtrl+S", "Ctrl+S", "Save the active camera", "Save");
    m_pSaveAction->setIcon(ToolBarIcon(ToolBarImage::Save));
    connect(m_pSaveAction, &QAction::triggered, this, &CMainFrame::OnFileSave);
    m_pSaveAsAction = makeAction("Save &As...", nullptr, "Save the active camera with a new name");
    connect(m_pSaveAsAction, &QAction::triggered, this, &CMainFrame::OnFileSaveAs);
    m_pPreferencesAction = makeAction("&Preferences...", nullptr,
                                      "Set the mail server, the MQTT broker and network cameras");
    connect(m_pPreferencesAction, &QAction::triggered, this, [this] {
        CPreferencesDlg dialog(this, Clock());
        if (dialog.exec() == QDialog::Accepted) {
            m_pApp->Cameras().ApplyAppConfig(dialog.Config());
        }
    });
    m_pExitAction = makeAction("E&xit", nullptr, "Quit the application");
    connect(m_pExitAction, &QAction::triggered, this, &QWidget::close);

    for (int i = 0; i < static_cast<int>(m_apRecentAction.size()); ++i) {
        m_apRecentAction[i] = new QAction(this);
        m_apRecentAction[i]->setStatusTip(QStringLiteral("Open this camera file"));
        connect(m_apRecentAction[i], &QAction::triggered, this, [this, i] { OpenRecentFile(i); });
    }

    for (int page = 0; page < PropertiesPageCount; ++page) {
        const PropertiesCommand& command = PropertiesCommands[page];
        QAction* action =
            makeAction(command.pszText, command.pszShortcut, command.pszPrompt, command.pszToolTip);
        action->setIcon(ToolBarIcon(command.image));
        action->setData(command.nId);
        connect(action, &QAction::triggered, this, [this, page] { OnProperties(page); });
        m_apPropertiesAction[page] = action;
    }

    m_pNewWindowAction = makeAction("&New Window", nullptr, "Open another window of the camera");
    connect(m_pNewWindowAction, &QAction::triggered, this, &CMainFrame::OnWindowNew);
    m_pCascadeAction = makeAction("&Cascade", nullptr, "Arrange windows so they overlap");
    connect(m_pCascadeAction, &QAction::triggered, m_pMdiArea, &QMdiArea::cascadeSubWindows);
    m_pTileAction = makeAction("&Tile", nullptr, "Arrange windows as non-overlapping tiles");
    connect(m_pTileAction, &QAction::triggered, m_pMdiArea, &QMdiArea::tileSubWindows);
    m_pArrangeAction =
        makeAction("&Arrange Icons", nullptr, "Arrange icons at the bottom of the window");
    connect(m_pArrangeAction, &QAction::triggered, this, &CMainFrame::OnWindowArrangeIcons);

    m_pEventsAction = makeAction("&Events...", nullptr, "Show the events of the active camera");
    connect(m_pEventsAction, &QAction::triggered, this, [this] {
        if (COmbrelixView* view = ActiveView()) {
            OnViewEvents(view->GetDocument());
        }
    });

    m_pHelpAction = makeAction("How to use Ombrelix ?\tF1", "F1", "How to use Ombrelix?", "Help");
    m_pHelpAction->setIcon(ToolBarIcon(ToolBarImage::Help));
    connect(m_pHelpAction, &QAction::triggered, this, &CMainFrame::OnHelp);
    m_pAboutAction = makeAction("&About Ombrelix...", nullptr,
                                "Display program information, version number and copyright");
    connect(m_pAboutAction, &QAction::triggered, this, [this] {
        if (m_pApp) {
            m_pApp->OnAppAbout();
        }
    });
}

void CMainFrame::CreateMenus() {
    // Menu 128 (no camera open) and menu 129 (a camera open) share their actions.
    m_pNoCameraFileMenu = new QMenu(QStringLiteral("&File"), this);
    m_pNoCameraFileMenu->addAction(m_pNewAction);
    m_pNoCameraFileMenu->addAction(m_pOpenAction);

    m_pCameraFileMenu = new QMenu(QStringLiteral("&File"), this);
    m_pCameraFileMenu->addAction(m_pNewAction);
    m_pCameraFileMenu->addAction(m_pOpenAction);
    m_pCameraFileMenu->addAction(m_pCloseAction);
    m_pCameraFileMenu->addAction(m_pSaveAction);
    m_pCameraFileMenu->addAction(m_pSaveAsAction);

    for (QMenu* menu : {m_pNoCameraFileMenu, m_pCameraFileMenu}) {
        menu->addSeparator();
        menu->addAction(m_pPreferencesAction);
        menu->addSeparator();
        for (QAction* action : m_apRecentAction) {
            menu->addAction(action);
        }
        menu->addSeparator();
        menu->addAction(m_pExitAction);
    }

    m_pPropertiesMenu = new QMenu(QStringLiteral("&Properties"), this);
    for (int page = 0; page < PropertiesPageCount; ++page) {
        m_pPropertiesMenu->addAction(m_apPropertiesAction[page]);
        if (page == 1 || page == 3) {
            m_pPropertiesMenu->addSeparator();
        }
    }

    m_pViewMenu = new QMenu(QStringLiteral("&View"), this);
    m_pViewMenu->addAction(m_pEventsAction);

    m_pWindowMenu = new QMenu(QStringLiteral("&Window"), this);
    connect(m_pWindowMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateWindowMenu);
    UpdateWindowMenu();

    m_pHelpMenu = new QMenu(QStringLiteral("&Help"), this);
    m_pHelpMenu->addAction(m_pHelpAction);
    m_pHelpMenu->addSeparator();
    m_pHelpMenu->addAction(m_pAboutAction);
    UpdateRecentFileMenu();
}

bool CMainFrame::CreateToolBars() {
    m_pToolBar = addToolBar(QStringLiteral("Toolbar"));
    if (!m_pToolBar) {
        return false;
    }
    m_pToolBar->setObjectName(QStringLiteral("Toolbar"));
    m_pToolBar->setIconSize(QSize(ToolBarImageWidth, ToolBarImageHeight));
    m_pToolBar->setMovable(true);
    m_pToolBar->setFloatable(true);
    m_pToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_pToolBar->addAction(m_pNewAction);
    m_pToolBar->addAction(m_pOpenAction);
    m_pToolBar->addAction(m_pSaveAction);
    m_pToolBar->addSeparator();
    for (QAction* action : m_apPropertiesAction) {
        m_pToolBar->addAction(action);
    }
    m_pToolBar->addSeparator();
    m_pToolBar->addAction(m_pHelpAction);
    return true;
}

bool CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    if (!bar) {
        return false;
    }
    // The message pane shows "Ready" while no prompt covers it.
    m_pIdleLabel = new QLabel(QString::fromLatin1(IdleStatusText), bar);
    // Failures name cameras, files and servers' replies: shown as written, never as markup.
    m_pIdleLabel->setTextFormat(Qt::PlainText);
    bar->addWidget(m_pIdleLabel, 1);
    const char* lockNames[] = {"CAP", "NUM", "SCRL"};
    for (size_t i = 0; i < m_apLockLabel.size(); ++i) {
        m_apLockLabel[i] = new QLabel(QString::fromLatin1(lockNames[i]), bar);
        m_apLockLabel[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_apLockLabel[i]->setEnabled(false);
        bar->addPermanentWidget(m_apLockLabel[i]);
    }
    UpdateLockLabels();
    qApp->installEventFilter(this);
    return true;
}

void CMainFrame::UpdateLockLabels() {
    if (const std::optional<KeyboardLocks> locks = KeyboardLockSource()()) {
        for (size_t i = 0; i < m_apLockLabel.size(); ++i) {
            m_apLockLabel[i]->setEnabled((*locks)[i]);
        }
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    const bool press = event->type() == QEvent::KeyPress;
    if ((press || event->type() == QEvent::KeyRelease) &&
        !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int lockKeys[] = {Qt::Key_CapsLock, Qt::Key_NumLock, Qt::Key_ScrollLock};
        for (size_t i = 0; i < m_apLockLabel.size(); ++i) {
            if (key != lockKeys[i]) {
                continue;
            }
            // The indicators have changed once the key is up; where they cannot be read,
            // the press is followed instead.
            if (KeyboardLockSource()()) {
                if (!press) {
                    UpdateLockLabels();
                }
            } else if (press) {
                m_apLockLabel[i]->setEnabled(!m_apLockLabel[i]->isEnabled());
            }
        }
    } else if (watched == this && event->type() == QEvent::WindowActivate) {
        UpdateLockLabels(); // the keys may have been pressed in another program
    } else if (event->type() == QEvent::Close && !m_bCloseAsked) {
        // A camera window's close button or keys: the camera's last window asks first.
        CChildFrame* frame = qobject_cast<CChildFrame*>(watched);
        if (frame && m_pMdiArea->subWindowList().contains(frame) && !CanCloseFrame(frame)) {
            event->ignore();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::OnDiagnostic(const CDiagnostic& diagnostic, const void* pSource) {
    if (m_failures.Apply(diagnostic, pSource)) {
        UpdateStatusText();
    }
}

void CMainFrame::UpdateStatusText() {
    const std::string latest = m_failures.Latest();
    m_pIdleLabel->setText(latest.empty() ? QString::fromLatin1(IdleStatusText)
                                         : QString::fromStdString(latest));
}

QString CMainFrame::StatusText() const {
    return m_pIdleLabel ? m_pIdleLabel->text() : QString();
}

CChildFrame* CMainFrame::ActiveChildFrame() const {
    return qobject_cast<CChildFrame*>(m_pMdiArea->currentSubWindow());
}

COmbrelixView* CMainFrame::ActiveView() const {
    CChildFrame* frame = ActiveChildFrame();
    return frame ? frame->GetActiveView() : nullptr;
}

void CMainFrame::OnSubWindowActivated(QMdiSubWindow* pWindow) {
    if (CChildFrame* frame = qobject_cast<CChildFrame*>(pWindow)) {
        if (COmbrelixView* view = frame->GetActiveView()) {
            view->OnActivateFrame(true, frame);
        }
    }
    UpdateMenus();
}

void CMainFrame::UpdateMenus() {
    COmbrelixView* view = ActiveView();
    const bool hasCamera = view != nullptr;
    for (QAction* action : m_apPropertiesAction) {
        action->setEnabled(hasCamera);
    }
    for (QAction* action : {m_pCloseAction, m_pSaveAction, m_pSaveAsAction, m_pNewWindowAction,
                            m_pCascadeAction, m_pTileAction, m_pArrangeAction, m_pEventsAction}) {
        action->setEnabled(hasCamera);
    }

    QMenu* shown = menuBar()->actions().isEmpty() ? nullptr : menuBar()->actions()[0]->menu();
    QMenu* wanted = hasCamera ? m_pCameraFileMenu : m_pNoCameraFileMenu;
    if (shown != wanted) {
        menuBar()->clear();
        menuBar()->addMenu(wanted);
        if (hasCamera) {
            menuBar()->addMenu(m_pPropertiesMenu);
            menuBar()->addMenu(m_pViewMenu);
            menuBar()->addMenu(m_pWindowMenu);
        }
        menuBar()->addMenu(m_pHelpMenu);
    }

    QString title = QString::fromLatin1(AppTitle);
    if (view) {
        title += QStringLiteral(" - ") + QString::fromStdString(view->GetDocument()->Title());
    }
    setWindowTitle(title);
}

void CMainFrame::UpdateWindowMenu() {
    m_pWindowMenu->clear();
    m_pWindowMenu->addAction(m_pNewWindowAction);
    m_pWindowMenu->addAction(m_pCascadeAction);
    m_pWindowMenu->addAction(m_pTileAction);
    m_pWindowMenu->addAction(m_pArrangeAction);
    const QList<QMdiSubWindow*> windows = m_pMdiArea->subWindowList();
    if (!windows.isEmpty()) {
        m_pWindowMenu->addSeparator();
    }
    for (int i = 0; i < windows.size(); ++i) {
        QMdiSubWindow* window = windows[i];
        QAction* action = m_pWindowMenu->addAction(
            QStringLiteral("&%1 %2").arg(i + 1).arg(MenuName(window->windowTitle())));
        action->setCheckable(true);
        action->setChecked(window == m_pMdiArea->currentSubWindow());
        connect(action, &QAction::triggered, this,
                [this, window] { m_pMdiArea->setActiveSubWindow(window); });
    }
}

void CMainFrame::UpdateRecentFileMenu() {
    const QStringList files = m_pApp ? m_pApp->RecentFiles().Files() : QStringList();
    for (int i = 0; i < static_cast<int>(m_apRecentAction.size()); ++i) {
        QAction* action = m_apRecentAction[i];
        if (i < files.size()) {
            action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(
                MenuName(QDir::toNativeSeparators(files[i]))));
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
}

void CMainFrame::OpenRecentFile(int index) {
    if (!m_pApp || index >= m_pApp->RecentFiles().Files().size()) {
        return;
    }
    const QString path = m_pApp->RecentFiles().Files()[index];
    if (!QFileInfo::exists(path)) {
        // A file that has gone leaves the list, as the user expects.
        ShowStopMessage(this, QStringLiteral("%1\nThe file could not be found.").arg(path));
        m_pApp->RecentFiles().Remove(index);
        m_pApp->RecentFiles().WriteList();
        UpdateRecentFileMenu();
        return;
    }
    OpenDocumentFile(path);
}

CChildFrame* CMainFrame::CreateCameraFrame(const std::shared_ptr<COmbrelixDoc>& pDoc) {
    CChildFrame* frame = new CChildFrame;
    COmbrelixView* view = new COmbrelixView(pDoc, Clock(), frame);
    frame->setWidget(view);
    frame->SetActiveView(view);
    frame->setWindowIcon(ApplicationIcon());
    const COmbrelixDoc* doc = pDoc.get();
    // Every window of a camera hears its diagnostics; they are the camera's, once.
    connect(view, &COmbrelixView::diagnosticReported, this,
            [this, doc](const CDiagnostic& diagnostic) { OnDiagnostic(diagnostic, doc); });
    connect(frame, &CChildFrame::eventsRequested, this,
            [this, view] { OnViewEvents(view->GetDocument()); });
    connect(frame, &QObject::destroyed, this, [this, doc] {
        // The document lives as long as one of its views; titles of the rest change.
        UpdateFrameTitles(doc);
        UpdateMenus();
        // A closed camera's failures are no longer in progress.
        if (FramesOf(doc).isEmpty() && m_failures.RemoveSource(doc)) {
            UpdateStatusText();
        }
    });
    return frame;
}

void CMainFrame::ShowCameraFrame(CChildFrame* pFrame) {
    const int index = static_cast<int>(m_pMdiArea->subWindowList().size());
    m_pMdiArea->addSubWindow(pFrame);
    const QSize area = m_pMdiArea->viewport()->size();
    pFrame->PlaceCascaded(index, area);
    pFrame->show();
    pFrame->PlaceCascaded(index, area);
    m_pMdiArea->setActiveSubWindow(pFrame);
    UpdateFrameTitles(pFrame->GetActiveView()->GetDocument());
    UpdateMenus();
}

QList<CChildFrame*> CMainFrame::FramesOf(const COmbrelixDoc* pDoc) const {
    QList<CChildFrame*> frames;
    for (QMdiSubWindow* window : m_pMdiArea->subWindowList(QMdiArea::CreationOrder)) {
        CChildFrame* frame = qobject_cast<CChildFrame*>(window);
        if (frame && frame->GetActiveView() && frame->GetActiveView()->GetDocument() == pDoc) {
            frames.append(frame);
        }
    }
    return frames;
}

void CMainFrame::UpdateFrameTitles(const COmbrelixDoc* pDoc) {
    const QList<CChildFrame*> frames = FramesOf(pDoc);
    if (frames.isEmpty()) {
        return;
    }
    const QString title = QString::fromStdString(pDoc->Title());
    for (int i = 0; i < frames.size(); ++i) {
        frames[i]->setWindowTitle(
            frames.size() == 1 ? title : QStringLiteral("%1:%2").arg(title).arg(i + 1));
    }
}

int32_t CMainFrame::SourcesNow() const {
    // The table only grows: a webcam plugged in since start-up counts too.
    const int32_t published = m_pApp ? m_pApp->VideoSources() : 0;
    return std::max<int32_t>(published, m_pSources->SourceCount());
}

CChildFrame* CMainFrame::NewDocumentFromExchangeFile() {
    auto doc = std::make_shared<COmbrelixDoc>(SourcesNow());
    CChildFrame* frame = CreateCameraFrame(doc);
    doc->OnNewDocument();
    doc->SetTitle("capture" + std::to_string(++m_nUntitledCount));
    ShowCameraFrame(frame);
    return frame;
}

CChildFrame* CMainFrame::OpenDocumentFile(const QString& path, EOpenFailure failure) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // A camera that is open already gets its window activated.
    for (QMdiSubWindow* window : m_pMdiArea->subWindowList()) {
        CChildFrame* frame = qobject_cast<CChildFrame*>(window);
        if (frame && frame->GetActiveView() &&
            frame->GetActiveView()->GetDocument()->PathName() == LocalPath(absolute)) {
            m_pMdiArea->setActiveSubWindow(frame);
            return frame;
        }
    }
    auto doc = std::make_shared<COmbrelixDoc>(SourcesNow());
    CChildFrame* frame = CreateCameraFrame(doc);
    const CMessagesAsDiagnostic diagnostics(m_messages, CameraName(*doc, LocalPath(absolute), 0),
                                            "cannot open camera file", LocalPath(absolute));
    const IMessageBox& messages = failure == EOpenFailure::Diagnostic
                                      ? static_cast<const IMessageBox&>(diagnostics)
                                      : frame->GetActiveView()->Messages();
    // What the reader found (a file that is not a camera file, one that ends early) is told
    // like the other open failures: a box for the user's Open, else a diagnostic.
    const auto tellNote = [&](const IDiagnosticSink& sink) {
        const CCameraFileNote& note = doc->ReadNote();
        if (!note.strPrefixChange.empty()) {
            sink.Report(CDiagnostic{CameraName(*doc, LocalPath(absolute), 0), NamePrefixChanged,
                                    LocalPath(absolute), note.strPrefixChange, false});
        }
        if (note.eKind == CCameraFileNote::EKind::None) {
            return;
        }
        if (failure == EOpenFailure::Message) {
            ShowStopMessage(this, QString::fromLocal8Bit(note.Text(LocalPath(absolute)).c_str()));
        } else {
            sink.Report(CDiagnostic{CameraName(*doc, LocalPath(absolute), 0), note.strWhat,
                                    LocalPath(absolute), note.strDetail, false});
        }
    };
    if (!doc->OnOpenDocument(LocalPath(absolute), messages)) {
        tellNote(m_messages);
        // Refused: the camera and its window are discarded.
        delete frame;
        return nullptr;
    }
    // A camera that runs on a short file shows so while it is open.
    tellNote(frame->GetActiveView()->Messages());
    doc->SetPathName(LocalPath(absolute));
    doc->SetTitle(QFileInfo(absolute).fileName().toStdString());
    if (m_pApp) {
        m_pApp->AddToRecentFileList(absolute);
    }
    ShowCameraFrame(frame);
    return frame;
}

void CMainFrame::OnFileOpen() {
    QFileDialog dialog(this, QStringLiteral("Open"), QDir::currentPath(),
                       QStringLiteral("capture files (*.cam)"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("cam"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        OpenDocumentFile(dialog.selectedFiles().first());
    }
}

void CMainFrame::OnFileClose() {
    COmbrelixView* view = ActiveView();
    if (!view) {
        return;
    }
    // Closing a camera closes every window of it, once a camera without a file has been
    // saved or given up.
    const std::shared_ptr<COmbrelixDoc> doc = view->SharedDocument();
    if (!SaveModified(*doc)) {
        return;
    }
    const QScopedValueRollback asked(m_bCloseAsked, true);
    for (CChildFrame* frame : FramesOf(doc.get())) {
        frame->close();
    }
}

CCameraFileLock* CMainFrame::RunLockOf(const COmbrelixDoc& doc) const {
    for (CChildFrame* frame : FramesOf(&doc)) {
        if (const RunningCameraPtr pCamera = frame->GetActiveView()->Camera()) {
            return &pCamera->FileLock();
        }
    }
    return nullptr;
}

bool CMainFrame::SaveDocument(COmbrelixDoc& doc, const std::string& path) {
    if (path.empty()) {
        return true;
    }
    // A camera file is written through the lock of the camera's run, which then holds the
    // new file (a save replaces the file, Save As names another); without a run, through
    // a lock of the save alone, so a file another run holds is still never replaced. The
    // exchange file is nobody's.
    CCameraFileLock saveOnly;
    CCameraFileLock* lock = nullptr;
    if (path != ExchangeFile) {
        lock = RunLockOf(doc);
        lock = lock != nullptr ? lock : &saveOnly;
    }
    std::string error;
    if (!doc.WriteTo(path, &error, lock)) {
        // The old file is still there, whole: say why the new one is not.
        ShowStopMessage(this, QStringLiteral("The camera file %1 could not be written: %2.")
                                  .arg(QString::fromLocal8Bit(path.c_str()),
                                       QString::fromLocal8Bit(error.c_str())));
        return false;
    }
    return true;
}

void CMainFrame::OnFileSave() {
    COmbrelixView* view = ActiveView();
    if (!view) {
        return;
    }
    if (view->GetDocument()->PathName().empty()) {
        OnFileSaveAs();
        return;
    }
    SaveDocument(*view->GetDocument(), view->GetDocument()->PathName());
}

void CMainFrame::OnFileSaveAs() {
    COmbrelixView* view = ActiveView();
    if (!view) {
        return;
    }
    // Held for the dialog's modal run, whatever happens to the window meanwhile.
    std::shared_ptr<COmbrelixDoc> doc = view->SharedDocument();
    RunSaveAsDialog(*doc);
}

bool CMainFrame::RunSaveAsDialog(COmbrelixDoc& doc) {
    QString initial = QString::fromLocal8Bit(doc.PathName().c_str());
    if (initial.isEmpty()) {
        initial =
            QDir::current().filePath(QString::fromStdString(doc.Title()) + QStringLiteral(".cam"));
    }
    QFileDialog dialog(this, QStringLiteral("Save As"), initial,
                       QStringLiteral("capture files (*.cam)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("cam"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    return SaveDocumentAs(doc, dialog.selectedFiles().first());
}

bool CMainFrame::SaveModified(COmbrelixDoc& doc) {
    // A camera with a file was saved at every OK; only one that never had a file has
    // settings to lose.
    if (!doc.PathName().empty()) {
        return true;
    }
    switch (AskSaveChanges(this, QString::fromStdString(doc.Title()))) {
    case ESaveAnswer::Save:
        return RunSaveAsDialog(doc);
    case ESaveAnswer::Discard:
        return true;
    case ESaveAnswer::Cancel:
        break;
    }
    return false;
}

bool CMainFrame::CanCloseFrame(CChildFrame* pFrame) {
    COmbrelixView* view = pFrame->GetActiveView();
    if (!view || FramesOf(view->GetDocument()).size() > 1) {
        return true; // another window keeps the camera
    }
    // Held while the question and the file dialog run.
    const std::shared_ptr<COmbrelixDoc> doc = view->SharedDocument();
    return SaveModified(*doc);
}

bool CMainFrame::SaveDocumentAs(COmbrelixDoc& doc, const QString& file) {
    QString path = QFileInfo(file).absoluteFilePath();
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".cam");
    }
    if (!SaveDocument(doc, LocalPath(path))) {
        return false;
    }
    doc.SetPathName(LocalPath(path));
    doc.SetTitle(QFileInfo(path).fileName().toStdString());
    if (m_pApp) {
        m_pApp->AddToRecentFileList(path);
    }
    UpdateFrameTitles(&doc);
    UpdateMenus();
    return true;
}

void CMainFrame::OnWindowNew() {
    COmbrelixView* view = ActiveView();
    if (!view) {
        return;
    }
    ShowCameraFrame(CreateCameraFrame(view->SharedDocument()));
}

void CMainFrame::OnWindowArrangeIcons() {
    // Minimised camera windows in a row along the bottom of the client area.
    int x = 0;
    const int bottom = m_pMdiArea->viewport()->height();
    for (QMdiSubWindow* window : m_pMdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (window->isMinimized()) {
            window->move(x, bottom - window->height());
            x += window->width();
        }
    }
}

bool CMainFrame::RunSheet(const std::string& file, int page, const QString& editedCamera) {
    CCameraSheet sheet(file, m_pSources, Platform(), this);
    if (!editedCamera.isEmpty()) {
        sheet.SetEditedCamera(editedCamera);
    }
    if (page >= 0) {
        int show[PropertiesPageCount];
        for (int i = 0; i < PropertiesPageCount; ++i) {
            show[i] = i == page ? PageShown : PageHidden;
        }
        sheet.SelectPage(page, show);
    }
    return sheet.exec() == QDialog::Accepted;
}

void CMainFrame::OnProperties(int page) {
    COmbrelixView* view = ActiveView();
    if (!view) {
        return;
    }
    // Held for the sheet's modal run, whatever happens to the window meanwhile.
    std::shared_ptr<COmbrelixDoc> doc = view->SharedDocument();
    const std::string path = doc->PathName();
    // The sheet starts from the exchange file: it must hold this camera's settings, not
    // those of whichever camera was edited last.
    if (!SaveDocument(*doc, ExchangeFile)) {
        return;
    }
    if (!RunSheet(ExchangeFile, page, QString::fromStdString(doc->Title()))) {
        return;
    }
    doc->OnOpenDocument(ExchangeFile, view->Messages());
    // Every window of the camera runs on with the new settings from its next tick.
    for (CChildFrame* frame : FramesOf(doc.get())) {
        frame->GetActiveView()->SettingsChanged();
    }
    SaveDocument(*doc, path);
}

void CMainFrame::OnViewEvents(COmbrelixDoc* pDoc) {
    CEventBrowser::Open(this, *pDoc, QString::fromStdString(RunCameraName(*pDoc)), Clock());
}

void CMainFrame::OnHelp() {
    if (m_pApp) {
        m_pApp->WinHelp(HelpContextHowToUse);
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Every camera that never had a file asks first, in window order; Cancel keeps the
    // program and every camera running.
    QList<COmbrelixDoc*> asked;
    for (QMdiSubWindow* window : m_pMdiArea->subWindowList(QMdiArea::CreationOrder)) {
        CChildFrame* frame = qobject_cast<CChildFrame*>(window);
        COmbrelixView* view = frame ? frame->GetActiveView() : nullptr;
        if (!view || asked.contains(view->GetDocument())) {
            continue;
        }
        asked.append(view->GetDocument());
        const std::shared_ptr<COmbrelixDoc> doc = view->SharedDocument();
        if (!SaveModified(*doc)) {
            event->ignore();
            return;
        }
    }
    const QScopedValueRollback answered(m_bCloseAsked, true);
    m_pMdiArea->closeAllSubWindows();
    // The closed windows go later; their cameras stop now, all at once.
    m_pApp->Cameras().StopAll();
    event->accept();
}

const IClock& CMainFrame::Clock() const {
    return m_pApp->Clock();
}

const IPlatform& CMainFrame::Platform() const {
    return m_pApp->Platform();
}

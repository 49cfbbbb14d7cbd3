#pragma once

#include "app/CameraRun.h"
#include "app/FailureBoard.h"
#include "app/WindowMessages.h"
#include "capture/VideoSourceTable.h"

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <memory>
#include <string>

class CCameraFileLock;
class CChildFrame;
class COmbrelixApp;
class COmbrelixDoc;
class COmbrelixView;
class CSplashWnd;
class IClock;
class IPlatform;
class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;

constexpr int PropertiesPageCount = 7;

// The application's main window: the camera windows in its client area, menus, tool and
// status bars and the commands that open the settings sheet for the active camera. The
// video source table is the application's; the main frame probes it at creation.
class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // Makes the converter runnable ("jcv.rlx" -> "jcv.exe" in the current directory).
    explicit CMainFrame(COmbrelixApp& app);
    // Closes the camera windows, then gives the converter its stored name again.
    ~CMainFrame() override;

    // Window creation: bars, video source table and its capture threads, source count to
    // the application, splash. False when a bar cannot be made.
    bool OnCreate();

    // The video sources every camera and the settings sheet use.
    CVideoSourceTable& Sources() const { return *m_pSources; }
    // The application's clock and platform services, for the camera windows.
    const IClock& Clock() const;
    const IPlatform& Platform() const;
    // The runs of the camera windows, on the application's camera set.
    CCameraRuns& CameraRuns() { return m_runs; }

    // The active camera window, its view and that view's document; null without one.
    CChildFrame* ActiveChildFrame() const;
    COmbrelixView* ActiveView() const;
    QMdiArea* MdiArea() const { return m_pMdiArea; }

    // The settings sheet on file, on page (or, for page -1, as a new camera sheet opens).
    // True when it was accepted (it has then written the exchange file).
    bool RunSheet(const std::string& file, int page, const QString& editedCamera = {});

    // The framework's document side.
    // Creates a camera from the exchange file (after an accepted new-camera sheet).
    CChildFrame* NewDocumentFromExchangeFile();
    // How a camera file that cannot be opened is told: a message box for the user's own
    // Open, a diagnostic for start-up's, where a box would halt every camera.
    enum class EOpenFailure { Message, Diagnostic };
    // Opens a camera file; refused (after the message) when its source is missing.
    CChildFrame* OpenDocumentFile(const QString& path,
                                  EOpenFailure failure = EOpenFailure::Message);
    void OnFileOpen();
    void OnFileClose();
    void OnFileSave();
    void OnFileSaveAs();
    // Save As once the file is chosen: ".cam" added to a name without extension; the
    // camera takes the new path and title.
    bool SaveDocumentAs(COmbrelixDoc& doc, const QString& file);
    // Before a camera's last window closes or the program exits: a camera that never had
    // a file asks "Save changes to NAME?". True when it may close (saved or discarded).
    bool SaveModified(COmbrelixDoc& doc);
    void OnWindowNew();
    void OnWindowArrangeIcons();
    // One of the seven Properties commands; page 0..6.
    void OnProperties(int page);
    void OnHelp();
    // View > Events and the Events button of a camera window: the camera's event browser.
    void OnViewEvents(COmbrelixDoc* pDoc);

    // Brings the recent-file entries of the File menus up to date.
    void UpdateRecentFileMenu();

    // The messages of the main window itself: its diagnostics go to the status bar.
    const CWindowMessages& Messages() const { return m_messages; }
    // The message pane: the newest failure in progress of any camera, else "Ready".
    QString StatusText() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    // While the splash is up it keeps the mouse whenever the main frame gets the focus.
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    bool CreateToolBars();
    bool CreateStatusBar();
    void ShowSplash();

    // The application's menu for the current state: 128 without a camera, 129 with one.
    void UpdateMenus();
    void UpdateWindowMenu();
    void OnSubWindowActivated(QMdiSubWindow* pWindow);
    // A diagnostic reached the window; pSource is the camera document it came from, if any.
    void OnDiagnostic(const CDiagnostic& diagnostic, const void* pSource);
    void UpdateStatusText();
    // The lock panes from the keyboard's indicators, where the window system tells them.
    void UpdateLockLabels();

    // The number of video sources a camera may name.
    int32_t SourcesNow() const;
    // A camera window (frame and view) for doc, not yet in the client area.
    CChildFrame* CreateCameraFrame(const std::shared_ptr<COmbrelixDoc>& pDoc);
    // Puts a new camera window into the client area at its creation rectangle.
    void ShowCameraFrame(CChildFrame* pFrame);
    // Titles of every window of doc: the document title, ":n" added when it has several.
    void UpdateFrameTitles(const COmbrelixDoc* pDoc);
    QList<CChildFrame*> FramesOf(const COmbrelixDoc* pDoc) const;
    // Writes doc to path; tells the user when it could not be written.
    bool SaveDocument(COmbrelixDoc& doc, const std::string& path);
    // The Save As dialog for doc; true when the camera was saved.
    bool RunSaveAsDialog(COmbrelixDoc& doc);
    // A camera window may close: a camera's last window asks SaveModified.
    bool CanCloseFrame(CChildFrame* pFrame);
    // The camera file lock of doc's running camera; null when it does not run.
    CCameraFileLock* RunLockOf(const COmbrelixDoc& doc) const;
    void OpenRecentFile(int index);

    COmbrelixApp* m_pApp;
    CSplashWnd* m_pSplash = nullptr;
    int32_t m_bSplashShown = 0;
    // The Properties commands in page order, and the other commands of the menus.
    std::array<QAction*, PropertiesPageCount> m_apPropertiesAction = {};
    QAction* m_pNewAction = nullptr;
    QAction* m_pOpenAction = nullptr;
    QAction* m_pCloseAction = nullptr;
    QAction* m_pSaveAction = nullptr;
    QAction* m_pSaveAsAction = nullptr;
    QAction* m_pExitAction = nullptr;
    QAction* m_pPreferencesAction = nullptr;
    QAction* m_pHelpAction = nullptr;
    QAction* m_pAboutAction = nullptr;
    QAction* m_pNewWindowAction = nullptr;
    QAction* m_pCascadeAction = nullptr;
    QAction* m_pTileAction = nullptr;
    QAction* m_pArrangeAction = nullptr;
    QAction* m_pEventsAction = nullptr;
    std::array<QAction*, 4> m_apRecentAction = {};
    QToolBar* m_pToolBar = nullptr;
    QMenu* m_pNoCameraFileMenu = nullptr;
    QMenu* m_pCameraFileMenu = nullptr;
    QMenu* m_pWindowMenu = nullptr;
    QMenu* m_pViewMenu = nullptr;

    CVideoSourceTable* m_pSources;
    CCameraRuns m_runs; // outlives every camera window's run
    // Where the table reported before this window took its diagnostics.
    const IDiagnosticSink* m_pPreviousDiagnostics = nullptr;
    CWindowMessages m_messages;
    CFailureBoard m_failures;
    QMdiArea* m_pMdiArea;
    QLabel* m_pIdleLabel = nullptr;
    std::array<QLabel*, 3> m_apLockLabel = {};
    QMenu* m_pHelpMenu = nullptr;
    QMenu* m_pPropertiesMenu = nullptr;
    int m_nUntitledCount = 0;
    // Set while windows close whose cameras have been asked about already.
    bool m_bCloseAsked = false;
};

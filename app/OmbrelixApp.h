#pragma once

#include "app/CommandLine.h"
#include "app/RecentFileList.h"
#include "cameraset/CameraSet.h"
#include "capture/VideoSourceTable.h"
#include "platform/StandardErrorSink.h"

#include <QString>
#include <cstdint>
#include <memory>

class CMainFrame;
class IClock;
class IPlatform;

// The application object: start-up, the New command, and the values the whole
// application shares (sources found at start-up, New commands so far, recent files).
class COmbrelixApp {
public:
    // The program's one clock and platform (RunOmbrelix makes the machine's; tests their
    // own); both outlive the application.
    COmbrelixApp(const IClock& clock, const IPlatform& platform);
    ~COmbrelixApp();
    COmbrelixApp(const COmbrelixApp&) = delete;
    COmbrelixApp& operator=(const COmbrelixApp&) = delete;

    // Start-up after the command line has been read: installation check, main frame,
    // then the command line's cameras (or the start-up New). False: end the program.
    bool InitInstance(const CCommandLineInfo& commandLine);

    // New: the first of a run only counts; later ones open the new-camera sheet.
    void OnFileNew();
    void OnAppAbout();
    // Shows the help at a context.
    void WinHelp(int context);
    void AddToRecentFileList(const QString& path);

    CMainFrame* MainFrame() const { return m_pMainWnd.get(); }
    // The video source table, for the life of the application.
    CVideoSourceTable& Sources() { return m_sources; }
    // The running cameras of every window.
    CCameraSet& Cameras() { return m_cameras; }
    const IClock& Clock() const { return m_clock; }
    const IPlatform& Platform() const { return m_platform; }

    // The number of video sources found at start-up, which camera files may name.
    int32_t VideoSources() const { return m_nVideoSources; }
    void SetVideoSources(int32_t sources) { m_nVideoSources = sources; }
    CRecentFileList& RecentFiles() { return m_recentFiles; }

private:
    int32_t m_nVideoSources = 0;
    int32_t m_nNewCount = 0;
    CRecentFileList m_recentFiles;
    const IClock& m_clock;
    const IPlatform& m_platform;
    // Where the sources report while no main window shows their diagnostics.
    CStandardErrorSink m_standardError;
    CVideoSourceTable m_sources; // outlives the main frame and its camera windows
    CCameraSet m_cameras;        // the same
    std::unique_ptr<CMainFrame> m_pMainWnd;
};

// Runs the application: start-up, message loop, shutdown. Returns the exit code.
int RunOmbrelix(int argc, char* argv[]);
